// The holder of the test programs' precompiled header.
