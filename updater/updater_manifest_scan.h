// The update directory's manifest lines of one archive entry, picked from
// the manifest's text here instead of by a grep run per name.
#ifndef ZARN_UPDATER_MANIFEST_SCAN_H
#define ZARN_UPDATER_MANIFEST_SCAN_H

// Appends to out_fd the lines of the manifest open at manifest_fd (read from
// its start) whose path field, the third, is name or a path below the
// directory name, ignoring ASCII case, in manifest order, each ending in a
// newline: the lines that `grep -i -E` with the path-field pattern selects.
// Fields are runs of anything but blanks and tabs; a line may begin with
// them. As grep's raw wait status: 0 when a line was found, 1 << 8 when none
// was, 2 << 8 when the manifest cannot be read or the lines not written.
int UPDTManifestTreeScan(int manifest_fd, const char *name, int out_fd);

#endif
