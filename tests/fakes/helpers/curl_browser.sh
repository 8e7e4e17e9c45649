#!/bin/sh
# Plays the system browser for tests of the whole program: follows the address's redirects as a browser
# would (cookies kept for the run), so a sign-in host's redirect reaches the app's loopback callback.
exec curl -s -L --max-redirs 10 --max-time 30 -c /dev/null -o /dev/null "$1"
