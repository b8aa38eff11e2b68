#!/usr/bin/env bash
echo "hello ${USER:-you}"
