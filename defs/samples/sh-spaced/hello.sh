#! /bin/sh
echo hello
