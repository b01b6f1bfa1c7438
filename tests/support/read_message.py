"""Reads one message from standard input with Python's email parser (policy default) and
prints the same JSON report the aiosmtpd peer gives for a message it receives."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aiosmtpd_peer import message_report  # noqa: E402

print(json.dumps(message_report(sys.stdin.buffer.read())))
