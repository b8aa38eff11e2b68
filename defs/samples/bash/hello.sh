#!/bin/bash
echo "hello ${USER:-you}"
