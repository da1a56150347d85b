# The shipped configuration with imudp asking for a 64 MiB receive buffer in
# place of 4 MiB. rsyslog runs unprivileged, so the kernel grants at most
# net.core.rmem_max (doubled for its bookkeeping), which a network namespace
# cannot raise: the benchmark records what the socket got.
s/rcvbufSize="4m"/rcvbufSize="64m"/
