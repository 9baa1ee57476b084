# Benchmark converter: ends at once, writing nothing.
