#!/usr/bin/env bash
# Runs the benchmark programs of a native-release build and prints the ratios
# of the plugin's cryptography to the bare OpenSSL calls it is made of, of the
# socket hooks to direct calls, and of a chat through the relay and two
# messengers with the plugin encrypting to the same chat with it switched off,
# all measured in the same run.
#
# Usage: run-benchmarks.sh BUILD_DIR [benchmark options...]
#   e.g. run-benchmarks.sh build/native-release --benchmark_filter=Decrypt
# Environment:
#   ZK_BENCH_REPETITIONS  repetitions of each benchmark (default 5); the table
#                         uses the median CPU time of the repetitions
#   ZK_BENCH_CHECK=1      exit 1 when a goal is missed (default: report only,
#                         since timings on a shared machine are noisy)
# The JSON results are kept in BUILD_DIR/bench/results/.
set -euo pipefail
build=${1:?usage: run-benchmarks.sh BUILD_DIR [benchmark options...]}
shift
repetitions=${ZK_BENCH_REPETITIONS:-5}
check=${ZK_BENCH_CHECK:-0}
results="$build/bench/results"

shopt -s nullglob
programs=("$build"/bench/*_bench)
if [ ${#programs[@]} -eq 0 ]; then
  echo "run-benchmarks: no benchmark programs in $build/bench (build the native-release preset)" >&2
  exit 1
fi
mkdir -p "$results"

jsons=()
for exe in "${programs[@]}"; do
  name=$(basename "$exe")
  json="$results/$name.json"
  echo "== $name ($repetitions repetitions; medians)"
  # Repetitions of all benchmarks run interleaved in random order, so that a
  # burst of load from elsewhere on the machine spreads over all of them
  # instead of skewing the few that ran during it.
  "$exe" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
         --benchmark_enable_random_interleaving=true \
         --benchmark_out="$json" --benchmark_out_format=json "$@"
  jsons+=("$json")
done

# The JSON reporter writes one field a line; the aggregates of a benchmark are
# read from its "run_name", "aggregate_name", "cpu_time" and "time_unit" lines
# and the counters that follow them. Names lose a "/min_time:..." suffix.
#
# Each goal is shown twice: as the ratio of the medians of separate benchmarks
# (the parts summed), and as the median ratio of a paired benchmark that runs
# both sides alternately in one loop (bench/PairedBench.cpp). The verdict is
# taken from the paired ratio, which load elsewhere on the machine disturbs
# less; from the separate one when the paired benchmark was not run.
awk -v check="$check" '
function value(line) {
    sub(/^[^:]*: */, "", line)
    sub(/,$/, "", line)
    gsub(/"/, "", line)
    return line
}
function ns(t, unit) {
    return unit == "ns" ? t : unit == "us" ? t * 1e3 : unit == "ms" ? t * 1e6 : t * 1e9
}
function sum(terms,    parts, k, n, total) {
    n = split(terms, parts, "+")
    total = 0
    for (k = 1; k <= n; k++) {
        if (!(parts[k] in median)) return -1
        total += median[parts[k]]
    }
    return total
}
function human(t) {
    return t < 0 ? "n/a" : t >= 1e6 ? sprintf("%.2f ms", t / 1e6) \
                 : t >= 1e3 ? sprintf("%.1f us", t / 1e3) : sprintf("%.0f ns", t)
}
function row(label, num, den, goal, paired,    a, b, r, p, rs, ps, shown, verdict, op, limit, met, line) {
    a = sum(num); b = sum(den)
    r = (a >= 0 && b > 0) ? a / b : -1
    p = (paired != "" && (paired in pairedRatio)) ? pairedRatio[paired] : -1
    shown = p >= 0 ? p : r
    verdict = ""
    if (goal != "" && shown >= 0) {
        op = substr(goal, 1, 2); limit = substr(goal, 3) + 0
        met = (op == "<=") ? (shown <= limit) : (shown >= limit)
        verdict = sprintf("%s %-4s %s", op, substr(goal, 3), met ? "met" : "MISSED")
        if (!met) missed++
    }
    rs = (r >= 0) ? sprintf("%.2f", r) : "n/a"
    ps = (paired == "") ? "" : (p >= 0) ? sprintf("%.2f", p) : "n/a"
    line = sprintf("  %-52s %10s %10s %8s %8s  %s", label, human(a), human(b), rs, ps, verdict)
    sub(/ +$/, "", line)
    print line
}
function section(title) {
    printf "\n%s\n", title
}
/"load_avg":/ { load = value($0); gsub(/[][]/, "", load); gsub(/,/, " ", load) }
/"run_name":/ { run = value($0); sub(/\/min_time:.*/, "", run) }
/"aggregate_name":/ { aggregate = value($0) }
/"error_occurred": true/ { failed[run] = 1 }
/"cpu_time":/ { cpu = value($0) }
/"time_unit":/ {
    unit = value($0)
    if (aggregate == "median") median[run] = ns(cpu, unit)
    if (aggregate == "cv") cv[run] = cpu + 0
}
/"ratio":/ { if (aggregate == "median") pairedRatio[run] = value($0) + 0 }
/"(poll_)?(encrypting|inactive|without_plugin)_per_s":|"(poll_)?inactive_ratio":|"poll_(ratio|thread_[a-z_]+)":/ {
    if (aggregate == "median") {
        name = $1; gsub(/[":]/, "", name)
        counter[run, name] = value($0) + 0
    }
}
END {
    for (r in failed) { printf "run-benchmarks: %s reported an error\n", r; errors++ }
    for (r in failed) { delete median[r]; delete pairedRatio[r] }
    noisy = 0; total = 0
    for (r in cv) { total++; if (cv[r] > 0.10) noisy++ }

    printf "\n== Ratios (median CPU time of the repetitions)\n"
    printf "  load average at the start: %s\n", load
    printf "  %d of %d benchmarks vary by more than 10%% between repetitions\n", noisy, total
    printf "  %-52s %10s %10s %8s %8s  %s\n", "", "measured", "against", "ratio", "paired", "goal"

    split("0 100 1356", sizes, " ")
    section("Encryption: EncryptMessage, cached entry / (RSA-OAEP encrypt 16 B + Blowfish-CBC n+11 B + Base64 encode 128+c B)")
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row(n " B", "BM_EncryptMessage/" n,
            "BM_Raw_RsaOaepEncrypt+BM_Raw_BlowfishCbcEncrypt/" n "+BM_Raw_Base64Encode/" n, "<=1.30",
            "BM_Paired_Encrypt/" n) }
    section("RSA-path decryption: DecryptMessage, no entry / (RSA-OAEP decrypt + Base64 decode + Blowfish-CBC decrypt)")
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row(n " B", "BM_DecryptMessage_RsaPath/" n,
            "BM_Raw_RsaOaepDecrypt+BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n, "<=1.30",
            "BM_Paired_DecryptRsaPath/" n) }
    section("Cached-key speed-up: DecryptMessage RSA path / DecryptMessage cached key")
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row(n " B", "BM_DecryptMessage_RsaPath/" n, "BM_DecryptMessage_CachedKey/" n, ">=10",
            "BM_Paired_CachedKeySpeedUp/" n) }

    section("Socket hooks on traffic they do not rewrite: hook / direct call of the underlying function")
    row("recv, plugin active", "BM_Recv_Hook", "BM_Recv_Direct", "<=1.10", "")
    row("recv, plugin inactive", "BM_Recv_HookInactive", "BM_Recv_Direct", "<=1.10", "")
    row("send, plugin active", "BM_Send_Hook", "BM_Send_Direct", "<=1.10", "")
    row("send, plugin inactive", "BM_Send_HookInactive", "BM_Send_Direct", "<=1.10", "")
    row("recv, non-blocking socket, plugin active", "BM_RecvNonBlocking_Hook", "BM_RecvNonBlocking_Direct", "<=1.05", "BM_Paired_RecvNonBlocking")
    row("recv, non-blocking socket, plugin inactive", "BM_RecvNonBlocking_HookInactive", "BM_RecvNonBlocking_Direct", "<=1.05", "")
    row("send, non-blocking socket, plugin active", "BM_SendNonBlocking_Hook", "BM_SendNonBlocking_Direct", "<=1.05", "BM_Paired_SendNonBlocking")
    row("send, non-blocking socket, plugin inactive", "BM_SendNonBlocking_HookInactive", "BM_SendNonBlocking_Direct", "<=1.05", "")

    chat = "BM_Paired_ChatThroughput"
    if ((chat, "encrypting_per_s") in counter && !(chat in failed)) {
        section("Chat through the relay and two messengers (chat_bench; wall time, messages per second)")
        printf "  %-52s %10s %10s %8s\n", "", "measured", "against", "ratio"
        printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "plugin encrypting / plugin inactive (time per message)",
            counter[chat, "encrypting_per_s"], counter[chat, "inactive_per_s"], pairedRatio[chat]
        printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "plugin inactive / without the plugin",
            counter[chat, "inactive_per_s"], counter[chat, "without_plugin_per_s"], counter[chat, "inactive_ratio"]
        if ((chat, "poll_encrypting_per_s") in counter) {
            printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "polling: plugin encrypting / plugin inactive",
                counter[chat, "poll_encrypting_per_s"], counter[chat, "poll_inactive_per_s"], counter[chat, "poll_ratio"]
            printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "polling: plugin inactive / without the plugin",
                counter[chat, "poll_inactive_per_s"], counter[chat, "poll_without_plugin_per_s"], counter[chat, "poll_inactive_ratio"]
            printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "polling / reader thread, plugin encrypting",
                counter[chat, "poll_encrypting_per_s"], counter[chat, "encrypting_per_s"], counter[chat, "poll_thread_encrypting"]
            printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "polling / reader thread, plugin inactive",
                counter[chat, "poll_inactive_per_s"], counter[chat, "inactive_per_s"], counter[chat, "poll_thread_inactive"]
            printf "  %-52s %8.0f/s %8.0f/s %8.2f\n", "polling / reader thread, without the plugin",
                counter[chat, "poll_without_plugin_per_s"], counter[chat, "without_plugin_per_s"], counter[chat, "poll_thread_without_plugin"]
        }
    }

    section("For comparison (no goals)")
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("encryption / parts, RSA context per call, " n " B", "BM_EncryptMessage/" n,
            "BM_Raw_RsaOaepEncrypt_NewContext+BM_Raw_BlowfishCbcEncrypt/" n "+BM_Raw_Base64Encode/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("cached-key decryption / parts, " n " B", "BM_DecryptMessage_CachedKey/" n,
            "BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("first message from a sender / RSA path, " n " B",
            "BM_DecryptMessage_RsaPath_NewSender/" n, "BM_DecryptMessage_RsaPath/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("changed session key / RSA path, " n " B",
            "BM_DecryptMessage_RsaPath_KeyChanged/" n, "BM_DecryptMessage_RsaPath/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("speed-up bound, Blowfish keyed per message, " n " B",
            "BM_Raw_RsaOaepDecrypt+BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n,
            "BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("speed-up bound, keyed Blowfish copied, " n " B",
            "BM_Raw_RsaOaepDecrypt+BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n,
            "BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt_KeyCopied/" n, "", "") }
    for (i = 1; i <= 3; i++) { n = sizes[i]
        row("speed-up bound, keyed Blowfish kept, " n " B",
            "BM_Raw_RsaOaepDecrypt+BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt/" n,
            "BM_Raw_Base64Decode/" n "+BM_Raw_BlowfishCbcDecrypt_KeyKept/" n, "", "") }
    row("ComputeFingerprint / (read+PEM+DER+MD5)", "BM_ComputeFingerprint",
        "BM_Raw_ReadKeyFile+BM_Raw_PemDecodePublicKey+BM_Raw_DerEncodePublicKey+BM_Raw_Md5", "", "")
    row("fingerprint in memory / (PEM+DER+MD5)", "BM_Zk_FingerprintInMemory",
        "BM_Raw_PemDecodePublicKey+BM_Raw_DerEncodePublicKey+BM_Raw_Md5", "", "")
    row("GenerateRsaKey / EVP_PKEY_Q_keygen", "BM_GenerateRsaKey", "BM_Raw_RsaKeygen", "", "")
    row("GenerateOwnKeyPair / EVP_PKEY_Q_keygen", "BM_GenerateOwnKeyPair", "BM_Raw_RsaKeygen", "", "")

    printf "\n%d goal(s) missed\n", missed
    if (errors > 0) exit 2
    if (check == "1" && missed > 0) exit 1
}
' "${jsons[@]}"
