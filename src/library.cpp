// The shared library is the core linked whole; its exports are the names
// marked ACCESSLOGGER_API in include/accesslogger.
