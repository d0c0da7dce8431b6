#!/bin/bash
# Boots OVMF under QEMU (TCG) with a FAT disk that holds the three driver
# images and a startup.nsh that loads each one with the UEFI shell's `load`
# and then powers the machine off, and checks on the serial console that
# each image was accepted by the loader and started, with the outcome this
# virtual board gives it:
#   SioIsaAcpiDxe   loads and stays resident (Success)
#   ChipsetInitDxe  ends its start with Device Error (the firmware has its
#                   own root bridge already)
#   PlatformSmm     ends with Not Found (no SMM here, so no SMRAM)
# The run must end by itself within the time limit, and the console must
# show no processor exception.
#   efi_boot_test.sh <qemu-system-x86_64> <mformat> <mcopy> <OVMF code> <OVMF vars>
#                    <ChipsetInitDxe.efi> <PlatformSmm.efi> <SioIsaAcpiDxe.efi>
set -u

if [ $# -ne 8 ]; then
    echo "usage: $0 <qemu> <mformat> <mcopy> <ovmf code> <ovmf vars> <ChipsetInitDxe.efi> <PlatformSmm.efi> <SioIsaAcpiDxe.efi>" >&2
    exit 2
fi
qemu=$1 mformat=$2 mcopy=$3 code=$4 vars=$5
chipset=$6 smm=$7 sio=$8
# A boot takes about 20 s on one core; the limit is the whole run's.
limit=${ZARN_EFI_BOOT_LIMIT:-60}
marker="zarn-efi-boot-test: loads done"

fail() {
    echo "efi_boot_test: $*" >&2
    if [ -s "${work:-}/serial.log" ]; then
        echo "---- serial console ----" >&2
        tr -d '\r' <"$work/serial.log" | sed 's/\x1b\[[0-9;=]*[A-Za-z]//g' >&2
    fi
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/efi-boot-test.XXXXXX") || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT

for f in "$code" "$vars" "$chipset" "$smm" "$sio"; do
    [ -f "$f" ] || fail "missing $f"
done
cp "$vars" "$work/vars.fd" || fail "cannot copy $vars"

# The shell runs startup.nsh from the first file system it maps.
printf 'echo -off\r\nfs0:\r\nload ChipsetInitDxe.efi\r\nload SioIsaAcpiDxe.efi\r\nload PlatformSmm.efi\r\necho "%s"\r\nreset -s\r\n' \
    "$marker" >"$work/startup.nsh"
"$mformat" -i "$work/disk.img" -C -T 65536 -h 64 -s 32 :: || fail "mformat failed"
"$mcopy" -i "$work/disk.img" "$chipset" ::ChipsetInitDxe.efi || fail "mcopy failed"
"$mcopy" -i "$work/disk.img" "$sio" ::SioIsaAcpiDxe.efi || fail "mcopy failed"
"$mcopy" -i "$work/disk.img" "$smm" ::PlatformSmm.efi || fail "mcopy failed"
"$mcopy" -i "$work/disk.img" "$work/startup.nsh" ::startup.nsh || fail "mcopy failed"

# timeout waits for QEMU to exit and kills it at the limit (status 124).
start=$(date +%s)
timeout --kill-after=5 "$limit" "$qemu" -accel tcg -machine q35 -m 256 -smp 1 \
    -nographic -display none -monitor none -net none -no-reboot \
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
    -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
    -drive file="$work/disk.img",format=raw,if=ide \
    -serial file:"$work/serial.log" </dev/null >"$work/qemu.out" 2>&1
rc=$?
elapsed=$(($(date +%s) - start))
[ $rc -eq 124 ] || [ $rc -eq 137 ] && fail "the firmware did not power off within ${limit} s"
[ $rc -eq 0 ] || fail "qemu ended with status $rc: $(cat "$work/qemu.out")"

console=$(tr -d '\r' <"$work/serial.log" | sed 's/\x1b\[[0-9;=]*[A-Za-z]//g')
if grep -q -e 'X64 Exception Type' -e '!!!! ' <<<"$console"; then
    fail "a processor exception on the console"
fi
grep -q -F "$marker" <<<"$console" || fail "startup.nsh did not reach its end"

status=0
expect() { # <image> <the shell's line for its outcome, as a regular expression>
    local n
    n=$(grep -c -E "^Image 'FS0:\\\\$1' " <<<"$console")
    if [ "$n" -ne 1 ]; then
        echo "efi_boot_test: $1: $n loader lines, not 1" >&2
        status=1
    elif ! grep -q -E "^Image 'FS0:\\\\$1' $2\$" <<<"$console"; then
        echo "efi_boot_test: $1: $(grep -E "^Image 'FS0:\\\\$1' " <<<"$console"), not the expected outcome" >&2
        status=1
    else
        echo "$1: $(grep -E "^Image 'FS0:\\\\$1' " <<<"$console" | sed "s/^Image 'FS0:.[^']*' //")"
    fi
}
expect ChipsetInitDxe.efi 'error in StartImage: Device Error'
expect SioIsaAcpiDxe.efi 'loaded at [0-9A-F]+ - Success'
expect PlatformSmm.efi 'error in StartImage: Not Found'
[ $status -eq 0 ] || fail "an image did not start as this board makes it"
echo "the three images started under OVMF; the firmware powered off after ${elapsed} s"
