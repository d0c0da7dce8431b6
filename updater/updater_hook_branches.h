// The case branches the pre-hooks insert into the cluster package's message
// handler. The handler runs them as root on the node that receives a
// message: its first argument is the message file, REMOTE_HOST names the
// sender, zarnha_log is its logger. Every branch works in the background and
// takes nothing from the message into a command line or file name unchecked.
#ifndef ZARN_UPDATER_HOOK_BRANCHES_H
#define ZARN_UPDATER_HOOK_BRANCHES_H

// "P_CHKREQ": check the patch whose path the requester sent and answer it
// with "P_CHKRES", its pid and the result (0 fine, 1 refused, 2 no volume
// space, 3 the patch failed its check). The patch is a file at "/" named
// *.pat; anything else is refused with result 1 (a pid that is no number is
// answered as 0).
inline constexpr const char kBranchCheckRequest[] = R"SH("P_CHKREQ")
	zarnha_log "[check patch_new]"
	(
	msg="$1"
	pid=$(dd if="$msg" bs=1 skip=8 count=8 2>/dev/null | tr -d ' ')
	pat=$(dd if="$msg" bs=1 skip=16 count=496 2>/dev/null | tr -d '\n' | sed 's/[[:blank:]]*$//')
	resp="/tmp/ha/.ha.patch.check.$$"
	refuse() {
		zarnha_log "check-pat failed: $1"
		rm -f "$resp"
		(set -C; printf 'P_CHKRES\n%s\n1' "$pid" > "$resp") && crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp"
		rm -f "$resp" "$msg"
		exit 1
	}
	case "$pid" in
	''|*[!0-9]*) pid=0; refuse "bad requester pid" ;;
	esac
	case "$pat" in
	/*/*|*[!A-Za-z0-9@._/-]*) refuse "bad patch path" ;;
	/?*.pat) ;;
	*) refuse "bad patch path" ;;
	esac
	rm -f "$resp"
	(set -C; printf 'P_CHKRES\n%s\n' "$pid" > "$resp") || exit 1
	size=$(stat -c %s "$pat" 2>/dev/null || echo 0)
	pver=$(sed -n 's/^productversion=//p' /etc.defaults/VERSION | tr -d '"' | tail -n 1)
	[ "$pver" = "6.2.2" ] || size=$((size / 2))
	rm -f /tmp/server.pat.size
	(set -C; echo "$size" > /tmp/server.pat.size)
	check_pat() {
		out=$(/usr/zarn/bin/zarnwebapi --exec api=ZARN.Core.Upgrade method=status version=1 2>&1)
		if [ "$(printf '%s' "$out" | jq -r '.data.allow_upgrade' 2>/dev/null)" != "true" ]; then
			zarnha_log "$out"
			case "$out" in
			*"no enough volume space"*) zarnha_log "$(df -h 2>&1)"; return 2 ;;
			esac
			return 1
		fi
		/usr/zarn/sbin/zarnupgrade --check-pat "$1" || return 3
		return 0
	}
	check_pat "$pat"
	rc=$?
	if [ "$rc" -ne 0 ]; then
		mv -f "$pat" "/run$pat" && pat="/run$pat"
		check_pat "$pat"
		rc=$?
	fi
	rm -f /tmp/server.pat.size
	if [ "$rc" -ne 0 ]; then
		zarnha_log "check-pat failed: zarnupgrade --check-pat fail"
		zarnha_log "$(df -h 2>&1)"
		rm -f "$pat"
	fi
	printf '%s' "$rc" >> "$resp"
	crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp"
	rm -f "$resp" "$msg"
	) >/dev/null 2>&1 &
	;;)SH";

// "START   ": start the passive node's part of a rolling update. @TOOL@ is
// the cluster tool.
inline constexpr const char kBranchStart[] = R"SH("START   ")
	zarnha_log "[upg start for passive_nxm]"
	(
	/sbin/initctl stop pkg-zarnha-upgrade-passive-prestart
	ver=$(sed -n 's/^version=//p' /var/packages/Twinfold/INFO | tr -d '"' | tail -n 1)
	build=${ver##*-}
	case "$build" in
	''|*[!0-9]*) build=0 ;;
	esac
	if [ "$build" -gt 556 ]; then
		@TOOL@ --upg-start-passive
		exit 0
	fi
	zarnha_log "upgrade passive by modified ais"
	rm -f /var/lib/ha/ha.upg
	echo 'role="passive"' > /var/lib/ha/ha.upg
	# The cache counts only as root's own regular file: in /tmp nobody else
	# can replace that one after the test.
	hybrid=
	if [ -f /tmp/.ha.conf ] && [ ! -L /tmp/.ha.conf ] && [ "$(stat -c %u /tmp/.ha.conf)" = 0 ]; then
		hybrid=$(sed -n 's/^is_hybrid=//p' /tmp/.ha.conf 2>/dev/null | tr -d '"' | tail -n 1)
	fi
	if [ "$hybrid" = "true" ]; then pat=/upd@te_passv.pat; else pat=/upd@te.pat; fi
	pver=$(sed -n 's/^productversion=//p' /etc.defaults/VERSION | tr -d '"' | tail -n 1)
	[ "$pver" = "6.2" ] && rm -f /var/lib/ha/upg.passive.constraint
	if [ -e "$pat" ]; then
		@TOOL@ --upg-start-passive
	elif ! /usr/zarn/sbin/zarnupgrade --patch "/run$pat"; then
		zarnha_log "fail to zarnupgrade --patch /run$pat"
		@TOOL@ --unbind-local
	fi
	) >/dev/null 2>&1 &
	;;)SH";

// "UPDT_PRE": once the patch is here and this node stands by, keep the
// remote-busy flag away until this node is online again. @TOOL@ is the
// cluster tool.
inline constexpr const char kBranchUpdatePre[] = R"SH("UPDT_PRE")
	zarnha_log "[UPDT_PRE]"
	(
	me=$(@TOOL@ --local-name | head -n 1)
	shows() { [ -n "$me" ] && crm status 2>/dev/null | grep -wF -- "$me" | grep -q -- "$1"; }
	while :; do
		if [ -e /upd@te.pat ] || [ -e /upd@te_passv.pat ]; then
			shows standby && break
		fi
		sleep 1
	done
	n=0
	while :; do
		[ -e /tmp/ha/ha_remote_busy ] && rm -f /tmp/ha/ha_remote_busy
		n=$((n + 1))
		if [ "$n" -ge 10 ]; then
			shows Online && break
			n=0
		fi
		sleep 1
	done
	) >/dev/null 2>&1 &
	;;)SH";

// The handler's labels the branches go before.
inline constexpr const char kLabelCheckRequest[] = R"(/^[[:blank:]]*"P_CHKREQ")/)";
inline constexpr const char kLabelStart[] = R"(/^[[:blank:]]*"START   ")/)";
inline constexpr const char kLabelStruct[] = R"(/^[[:blank:]]*"STRUCT  ")/)";

#endif
