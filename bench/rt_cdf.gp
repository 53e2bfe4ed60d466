# The 64 B round-trip distributions of one run of tavo-bench, as scripts/bench
# draws them: left the distribution (fraction of round trips at or below a
# time), right its tail (fraction above), for TEQ, raw TCP and ZeroMQ, the
# machine as it is (solid) and with spinners (dashed).
#   gnuplot -e "samples='DIR'; output='FILE.png'; subtitle='TEXT'" bench/rt_cdf.gp
if (!exists("samples")) samples = "build/bench-run/samples"
if (!exists("output")) output = "docs/performance_rt64.png"
if (!exists("subtitle")) subtitle = ""

set terminal pngcairo size 1400,600 font "sans,11"
set output output
set datafile commentschars "#"
set logscale x
set xlabel "round trip, µs (log)"
set grid xtics mxtics ytics
set key bottom right
set style line 1 lc rgb "#d62728" lw 2 dt 1
set style line 2 lc rgb "#1f77b4" lw 2 dt 1
set style line 3 lc rgb "#2ca02c" lw 2 dt 1
set style line 4 lc rgb "#d62728" lw 2 dt 2
set style line 5 lc rgb "#1f77b4" lw 2 dt 2
set style line 6 lc rgb "#2ca02c" lw 2 dt 2

f(state, via) = samples . "/rt-64-" . state . "-" . via . ".dat"

set multiplot layout 1,2 title "Round trips of 64 B on loopback" . (subtitle eq "" ? "" : "\n{/*0.8 " . subtitle . "}")

set title "distribution"
set ylabel "fraction of round trips at or below"
set yrange [0:1]
plot f("as-is", "teq") using 1:2 with steps ls 1 title "TEQ", \
     f("as-is", "raw") using 1:2 with steps ls 2 title "raw TCP", \
     f("as-is", "zmq") using 1:2 with steps ls 3 title "ZeroMQ", \
     f("spinning", "teq") using 1:2 with steps ls 4 title "TEQ, spinning", \
     f("spinning", "raw") using 1:2 with steps ls 5 title "raw TCP, spinning", \
     f("spinning", "zmq") using 1:2 with steps ls 6 title "ZeroMQ, spinning"

set title "tail"
set ylabel "fraction of round trips above (log)"
set logscale y
set yrange [*:1]
set key top right
set ytics ("1" 1, "0.1" 0.1, "0.01 (p99)" 0.01, "0.001 (p99.9)" 0.001, "0.0001" 0.0001)
tail(p) = p < 1 ? 1 - p : NaN
plot f("as-is", "teq") using 1:(tail($2)) with steps ls 1 title "TEQ", \
     f("as-is", "raw") using 1:(tail($2)) with steps ls 2 title "raw TCP", \
     f("as-is", "zmq") using 1:(tail($2)) with steps ls 3 title "ZeroMQ", \
     f("spinning", "teq") using 1:(tail($2)) with steps ls 4 title "TEQ, spinning", \
     f("spinning", "raw") using 1:(tail($2)) with steps ls 5 title "raw TCP, spinning", \
     f("spinning", "zmq") using 1:(tail($2)) with steps ls 6 title "ZeroMQ, spinning"

unset multiplot
