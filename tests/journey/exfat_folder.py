"""One big folder written straight into an exFAT image that mkfs.exfat has
just made: no Debian tool writes files into an exFAT image without mounting
it. Each name gets its entry set (file, stream extension, name entries, with
the set's checksum and the name's hash), in the order given; files are
empty, each subdirectory gets one empty cluster. The folder's clusters are
contiguous and marked in the allocation bitmap (no FAT chain). The folder
sits in the root directory.
"""
import struct

STAMP = ((((2024 - 1980) << 9) | (1 << 5) | 1) << 16)  # 2024-01-01 00:00


def _rotate_sum(data, skip=()):
    s = 0
    for i, b in enumerate(data):
        if i not in skip:
            s = (((s << 15) | (s >> 1)) + b) & 0xFFFF
    return s


def _upcase(name):
    # The up-case table mkfs.exfat writes maps a-z to A-Z; the names here
    # hold no other letters that it changes.
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name)


def entry_set(name, is_dir, cluster, length):
    if len(name) > 255 or any(ord(c) > 0xFFFF for c in name):
        raise ValueError("name not storable: %r" % name)
    units = name.encode("utf-16-le")
    parts = (len(name) + 14) // 15
    attr = 0x10 if is_dir else 0x20
    first = struct.pack("<BBHHH", 0x85, 1 + parts, 0, attr, 0) + struct.pack("<LLL", STAMP, STAMP, STAMP) + bytes(12)
    flags = 0x03 if is_dir else 0x01  # allocation possible; a directory's clusters without a FAT chain
    stream = struct.pack("<BBBBHHQLLQ", 0xC0, flags, 0, len(name), _rotate_sum(_upcase(name).encode("utf-16-le")),
                         0, length, 0, cluster, length)
    names = b""
    for p in range(parts):
        names += bytes([0xC1, 0]) + units[p * 30:(p + 1) * 30].ljust(30, b"\0")
    data = bytearray(first + stream + names)
    struct.pack_into("<H", data, 2, _rotate_sum(data, skip=(2, 3)))
    return bytes(data)


class ExFat:
    def __init__(self, path):
        self.f = open(path, "r+b")
        bs = self.f.read(512)
        if bs[3:11] != b"EXFAT   ":
            raise ValueError("%s is not an exFAT image" % path)
        self.heap, self.clusters, self.root = struct.unpack_from("<LLL", bs, 88)
        self.bps = 1 << bs[108]
        self.cluster_bytes = self.bps << bs[109]
        root = self.read_cluster(self.root)
        self.bitmap_cluster = None
        for i in range(0, len(root), 32):
            if root[i] == 0x81:
                self.bitmap_cluster, self.bitmap_len = struct.unpack_from("<LQ", root, i + 20)
        if self.bitmap_cluster is None:
            raise ValueError("%s has no allocation bitmap" % path)
        self.f.seek(self.offset(self.bitmap_cluster))
        self.bitmap = bytearray(self.f.read(self.bitmap_len))
        used = [n for n in range(self.clusters) if self.bitmap[n // 8] >> (n % 8) & 1]
        self.next_free = max(used) + 3

    def offset(self, cluster):
        return self.heap * self.bps + (cluster - 2) * self.cluster_bytes

    def read_cluster(self, n):
        self.f.seek(self.offset(n))
        return self.f.read(self.cluster_bytes)

    def alloc(self, count):
        first = self.next_free
        for n in range(first, first + count):
            self.bitmap[(n - 2) // 8] |= 1 << ((n - 2) % 8)
        self.next_free += count
        return first

    def add_folder(self, folder, names, dirs):
        sets = [(n, n in dirs) for n in names]
        size = sum(32 * (2 + (len(n) + 14) // 15) for n, _ in sets) + 32
        count = -(-size // self.cluster_bytes)
        first = self.alloc(count)
        body = b""
        for name, is_dir in sets:
            if is_dir:
                sub = self.alloc(1)
                self.f.seek(self.offset(sub))
                self.f.write(bytes(self.cluster_bytes))
                body += entry_set(name, True, sub, self.cluster_bytes)
            else:
                body += entry_set(name, False, 0, 0)
        self.f.seek(self.offset(first))
        self.f.write(body.ljust(count * self.cluster_bytes, b"\0"))
        root = self.read_cluster(self.root)
        slot = next(i for i in range(0, len(root), 32) if root[i] == 0)
        entry = entry_set(folder, True, first, count * self.cluster_bytes)
        if slot + len(entry) > len(root):
            raise ValueError("the root directory's first cluster is full")
        self.f.seek(self.offset(self.root) + slot)
        self.f.write(entry)

    def close(self):
        self.f.seek(self.offset(self.bitmap_cluster))
        self.f.write(self.bitmap)
        self.f.close()


def write_folder(image, folder, names, dirs=()):
    fs = ExFat(image)
    try:
        fs.add_folder(folder, names, set(dirs))
    finally:
        fs.close()
