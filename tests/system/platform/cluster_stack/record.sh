# Sourced by the cluster stand-ins (n is the tool's name): the call's
# arguments as "$*" to /run/platform/cluster/<n>.args, one line each, and
# exactly to /run/platform/cluster/calls: the tool's name and each argument
# ended by a zero byte, the call ended by a line end.
printf '%s\n' "$*" >> "$d/$n.args"
{ printf '%s\0' "$n" "$@"; echo; } >> "$d/calls"
