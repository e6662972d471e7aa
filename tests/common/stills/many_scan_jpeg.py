#!/usr/bin/env python3
"""Writes a grey progressive JPEG of many scans, as one made to hold a decoder:
a DC scan, then the same AC scan over and over, each a few bytes of
end-of-band runs that still make the decoder pass over every block.

usage: many_scan_jpeg.py OUTPUT WIDTH HEIGHT SCANS
"""
import struct
import sys


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


def huffman_table(table_class, lengths, symbols):
    counts = [0] * 16
    for length in lengths:
        counts[length - 1] += 1
    return segment(0xC4, bytes([table_class << 4]) + bytes(counts) + bytes(symbols))


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.value = 0
        self.count = 0

    def put(self, value, length):
        for shift in range(length - 1, -1, -1):
            self.value = (self.value << 1) | ((value >> shift) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.value)
                if self.value == 0xFF:
                    self.out.append(0)  # stuffed
                self.value = self.count = 0

    def done(self):
        while self.count:
            self.put(1, 1)  # padded with ones
        return bytes(self.out)


def scan(start, end, data):
    header = segment(0xDA, bytes([1, 1, 0x00, start, end, 0x00]))
    return header + data


def end_of_band_runs(blocks):
    """EOBr symbols (r = 0..14, four-bit codes r) with r extra bits covering `blocks`."""
    bits = Bits()
    while blocks:
        r = min(14, blocks.bit_length() - 1)
        run = min(blocks, (2 << r) - 1)
        bits.put(r, 4)
        bits.put(run - (1 << r), r)
        blocks -= run
    return bits.done()


def main():
    output, width, height, scans = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    parts = [b"\xff\xd8",
             segment(0xDB, bytes([0]) + bytes([1] * 64)),
             segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])),
             huffman_table(0, [1], [0x00]),                                      # DC: category 0
             huffman_table(1, [4] * 15, [r << 4 for r in range(15)])]           # AC: EOB0 … EOB14
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    parts.append(scan(0, 0, dc.done()))
    ac = scan(1, 63, end_of_band_runs(blocks))
    with open(output, "wb") as file:
        file.write(b"".join(parts))
        for _ in range(scans - 1):
            file.write(ac)
        file.write(b"\xff\xd9")


if __name__ == "__main__":
    main()
