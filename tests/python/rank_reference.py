"""Reference rank buckets shared by the rank and portfolio tests."""
import struct


def total_order_key(value):
    """An integer that sorts doubles in IEEE total order (-0.0 before 0.0, NaNs at the ends)."""
    bits = struct.unpack("<q", struct.pack("<d", value))[0]
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def reference_buckets(values, bucket_count):
    """Each value's bucket among `bucket_count` equal shares of the ranks; ties keep their input order."""
    order = sorted(range(len(values)), key=lambda i: (total_order_key(values[i]), i))
    out = [0] * len(values)
    for rank, i in enumerate(order):
        out[i] = min(bucket_count - 1, rank * bucket_count // len(values))
    return out
