"""The benchmark's rows, one module per measurement; bench.py runs them in its order."""
