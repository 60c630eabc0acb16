#!/bin/sh
# Stands in for the unpacker inside INSTALL_FAKEUNPACK. It writes its arguments,
# one a line, to the file FAKE_UNPACK_ARGS names, copies the files of the
# directory FAKE_UNPACK_FILES (host path) into its last argument's directory
# (FAKE_UNPACK_TARGET, host path), and ends as FAKE_UNPACK says: a number is
# its result code, "kill" has it killed. With FAKE_UNPACK_GATE it first waits
# until that file exists.
if [ -n "$FAKE_UNPACK_ARGS" ]; then
  for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_UNPACK_ARGS"
fi
if [ -n "$FAKE_UNPACK_FILES" ] && [ -n "$FAKE_UNPACK_TARGET" ]; then
  cp -p "$FAKE_UNPACK_FILES"/* "$FAKE_UNPACK_TARGET"/
fi
if [ -n "$FAKE_UNPACK_GATE" ]; then
  while [ ! -e "$FAKE_UNPACK_GATE" ]; do sleep 0.05; done
fi
case "$FAKE_UNPACK" in
  kill) kill -KILL $$ ;;
  *) exit "${FAKE_UNPACK:-0}" ;;
esac
