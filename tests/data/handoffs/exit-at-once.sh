#!/bin/sh
# A mail program that goes away without reading its input.
exit 0
