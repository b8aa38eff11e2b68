#!/usr/bin/env perl
print "hello\n";
