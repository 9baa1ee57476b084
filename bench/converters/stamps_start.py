#!/usr/bin/env python3
# Writes the wall-clock time of its start, in milliseconds since the epoch, to "started" beside
# itself, then ends at once: the moment a run reached the converter.
import os
import time

at = time.time() * 1000
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "started.tmp"), "w") as f:
    f.write(repr(at))
os.rename(os.path.join(here, "started.tmp"), os.path.join(here, "started"))
