# Benchmark converter: sleeps one second, then ends.
import time

time.sleep(1.0)
print("done")
