#!/usr/bin/env python3
# Stands in for the converter during the window tests: records its process id beside itself,
# then sleeps far longer than any test, so that it is still running when the window closes.
import os
import time

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "converter.pid.tmp"), "w") as f:
    f.write(str(os.getpid()))
os.rename(os.path.join(here, "converter.pid.tmp"), os.path.join(here, "converter.pid"))
time.sleep(600)
