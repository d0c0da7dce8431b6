#!/bin/bash
# The image check refuses an image whose code has absolute addresses when
# its base-relocation table is gone: a copy of the image with the table's
# data directory cleared, against the same objects linked at another base.
#   efi_image_without_relocations.sh <efi_image_check> <image.efi> <image.map> <entry> <kind> <rebased image.efi>
set -u
[ $# -eq 6 ] || { echo "usage: $0 <efi_image_check> <image.efi> <image.map> <entry> <kind> <rebased image.efi>" >&2; exit 2; }
check=$1 image=$2 map=$3 entry=$4 kind=$5 rebased=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/efi-image-check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

"$check" "$image" "$map" "$entry" "$kind" "$rebased" >/dev/null || { echo "the image itself fails its check" >&2; exit 1; }
pe=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
# Data directory 5 (base relocations) of the PE32+ optional header.
at=$((pe + 24 + 112 + 8 * 5))
cp "$image" "$work/stripped.efi"
dd if=/dev/zero of="$work/stripped.efi" bs=1 seek="$at" count=8 conv=notrunc status=none
if "$check" "$work/stripped.efi" "$map" "$entry" "$kind" "$rebased" 2>"$work/err"; then
    echo "an image with absolute addresses and no base-relocation table passed the check" >&2
    exit 1
fi
grep -q "and no base-relocation table" "$work/err" || { cat "$work/err" >&2; exit 1; }
echo "refused: $(cat "$work/err")"
