# Benchmark converter: writes 200 MB to standard output and 20 MB to standard error at the same
# time, in lines of plain ASCII that need no escaping in the page.
import os
import threading

OUT_BYTES = 200_000_000
ERR_BYTES = 20_000_000
LINE = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz\n"
CHUNK = LINE * ((1 << 20) // len(LINE))


def write(fd, total):
    left = total
    while left > 0:
        piece = CHUNK if left >= len(CHUNK) else CHUNK[:left]
        view = memoryview(piece)
        while view:
            n = os.write(fd, view)
            view = view[n:]
        left -= len(piece)


threads = [threading.Thread(target=write, args=(1, OUT_BYTES)),
           threading.Thread(target=write, args=(2, ERR_BYTES))]
for t in threads:
    t.start()
for t in threads:
    t.join()
