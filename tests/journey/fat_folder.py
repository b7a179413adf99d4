"""One big folder written straight into a FAT32 image that mkfs.vfat has just
made: mtools' mcopy looks for a free short name by reading the whole folder
for every try, so a folder of thousands of similar long names takes it
minutes. Here each name gets its long-name entries and a numbered short name
(which the long name hides), in the order given; files are empty, each
subdirectory gets one cluster with its "." and "..". The folder sits in the
image's root directory.
"""
import struct

DATE = ((2024 - 1980) << 9) | (1 << 5) | 1  # 2024-01-01
EOC = 0x0FFFFFFF


def _checksum(short):
    s = 0
    for b in short:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def _short_entry(short, attr, cluster, ntres=0):
    return struct.pack("<11sBBBHHHHHHHL", short, attr, ntres, 0, 0, DATE, DATE, cluster >> 16, 0, DATE,
                       cluster & 0xFFFF, 0)


def _entries(name, short, attr, cluster):
    """The long-name entries (last part first) and the short entry."""
    units = name.encode("utf-16-le")
    units = [units[i:i + 2] for i in range(0, len(units), 2)]
    parts = (len(units) + 12) // 13
    units += [b"\0\0"] if len(units) % 13 else []
    units += [b"\xff\xff"] * (parts * 13 - len(units))
    csum = _checksum(short)
    out = []
    for n in range(parts, 0, -1):
        u = units[(n - 1) * 13:n * 13]
        order = n | (0x40 if n == parts else 0)
        out.append(bytes([order]) + b"".join(u[0:5]) + bytes([0x0F, 0, csum]) + b"".join(u[5:11]) + b"\0\0" +
                   b"".join(u[11:13]))
    out.append(_short_entry(short, attr, cluster))
    return b"".join(out)


def _short_name(i, name, is_dir):
    if is_dir:
        return b"D%06d " % i + b"   "
    ext = name.rsplit(".", 1)[1] if "." in name else ""
    ext = "".join(c for c in ext.upper() if c.isalnum())[:3]
    return b"F%06d " % i + ext.encode().ljust(3)


class Fat32:
    def __init__(self, path):
        self.f = open(path, "r+b")
        bs = self.f.read(512)
        self.bps, self.spc, self.reserved, self.nfats = struct.unpack_from("<HBHB", bs, 11)
        self.fatsz, = struct.unpack_from("<L", bs, 36)
        self.root, = struct.unpack_from("<L", bs, 44)
        self.fsinfo, = struct.unpack_from("<H", bs, 48)
        if self.fatsz == 0 or bs[82:90] != b"FAT32   ":
            raise ValueError("%s is not a FAT32 image" % path)
        self.cluster_bytes = self.bps * self.spc
        self.data = (self.reserved + self.nfats * self.fatsz) * self.bps
        self.next_free = self.root + 1
        self.used = 0

    def _fat_set(self, n, value):
        for k in range(self.nfats):
            self.f.seek((self.reserved + k * self.fatsz) * self.bps + 4 * n)
            self.f.write(struct.pack("<L", value))

    def _alloc(self, count):
        """count contiguous clusters, chained; the first one's number."""
        first = self.next_free
        for n in range(first, first + count):
            self._fat_set(n, n + 1 if n + 1 < first + count else EOC)
        self.next_free += count
        self.used += count
        return first

    def _write_cluster(self, n, data):
        self.f.seek(self.data + (n - 2) * self.cluster_bytes)
        self.f.write(data)

    def _dir_clusters(self, data):
        count = max(1, -(-len(data) // self.cluster_bytes))
        first = self._alloc(count)
        self._write_cluster(first, data.ljust(count * self.cluster_bytes, b"\0"))
        return first

    def add_folder(self, folder, names, dirs):
        """folder in the root directory, holding names in that order; those in
        dirs are subdirectories."""
        body = bytearray()
        sub_entries = [(name, _short_name(i, name, name in dirs), name in dirs) for i, name in enumerate(names)]
        # Size the folder first: ".", "..", every name's entries, the end.
        size = 64 + sum(32 * (1 + (len(n.encode("utf-16-le")) // 2 + 12) // 13) for n, _, _ in sub_entries) + 32
        count = -(-size // self.cluster_bytes)
        first = self._alloc(count)
        body += _short_entry(b".          ", 0x10, first) + _short_entry(b"..         ", 0x10, 0)
        for name, short, is_dir in sub_entries:
            cluster = 0
            if is_dir:
                cluster = self._dir_clusters(_short_entry(b".          ", 0x10, 0) +
                                             _short_entry(b"..         ", 0x10, first))
                # "." names the subdirectory itself.
                self.f.seek(self.data + (cluster - 2) * self.cluster_bytes)
                self.f.write(_short_entry(b".          ", 0x10, cluster))
            body += _entries(name, short, 0x10 if is_dir else 0x20, cluster)
        self._write_cluster(first, bytes(body).ljust(count * self.cluster_bytes, b"\0"))
        # The folder's own entry in the root directory's first free slot.
        self.f.seek(self.data + (self.root - 2) * self.cluster_bytes)
        root = self.f.read(self.cluster_bytes)
        slot = next(i for i in range(0, len(root), 32) if root[i] in (0, 0xE5))
        entry = _entries(folder, b"FOLDER     ", 0x10, first)
        if slot + len(entry) > len(root):
            raise ValueError("the root directory's first cluster is full")
        self.f.seek(self.data + (self.root - 2) * self.cluster_bytes + slot)
        self.f.write(entry)

    def close(self):
        # The free-space hints of the FS information sector.
        self.f.seek(self.fsinfo * self.bps + 488)
        free, = struct.unpack("<L", self.f.read(4))
        self.f.seek(self.fsinfo * self.bps + 488)
        self.f.write(struct.pack("<LL", free - self.used if free != 0xFFFFFFFF else free, self.next_free))
        self.f.close()


def write_folder(image, folder, names, dirs=()):
    fat = Fat32(image)
    try:
        fat.add_folder(folder, names, set(dirs))
    finally:
        fat.close()
