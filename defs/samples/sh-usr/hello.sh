#!/usr/bin/sh
echo hello
