# The benchmark's naive collector, made from the shipped configuration: the
# same statement for every record, but no action queue (the action runs in
# rsyslog's main queue) and one record per transaction, as a configuration
# written from the manuals' first example does.
/^ *queue\./d
/^ *action\.resumeRetryCount/d
/^ *action\.resumeIntervalMax/d
/^ *# rsyslog waits longer after/,/^ *# promoted) is written to/d
s/^\( *\)action\.resumeInterval="1")/\1)/
s/^ruleset(name="accesslog") {$/main_queue(queue.dequeueBatchSize="1")\n&/
