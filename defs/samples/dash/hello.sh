#!/bin/dash
echo hello
