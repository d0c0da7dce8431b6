#!/bin/sh
# Test fixture: a small message handler of the cluster package, with the case
# labels of the real one. $1 is the message file (the type in its first eight
# characters); REMOTE_HOST names the sender. Every message is noted in
# /run/platform/cluster/handled, one "<type>:<branch>" line each.
REMOTE_HOST=${REMOTE_HOST:-nodeB}
zarnha_log() { printf '%s\n' "$*" >> /run/platform/cluster/zarnha.log; }
type=$(head -c 8 "$1")
case "$type" in
"P_CHKREQ")
	echo "P_CHKREQ:old" >> /run/platform/cluster/handled
	;;
"P_CHKRES")
	echo "P_CHKRES:old" >> /run/platform/cluster/handled
	;;
"START   ")
	echo "START:old" >> /run/platform/cluster/handled
	;;
"STRUCT  ")
	echo "STRUCT:old" >> /run/platform/cluster/handled
	;;
"API_REQ ")
	echo "API_REQ:old" >> /run/platform/cluster/handled
	;;
*)
	echo "other:old" >> /run/platform/cluster/handled
	;;
esac
