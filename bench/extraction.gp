# Extraction throughput against page size, from the data that quotes_bench writes.
set terminal pngcairo size 800,480 font "DejaVu Sans,10"
set output ARG2
set title "Extraction throughput on a windows-1251 news page, quote near the end (median)"
set logscale x 2
set xtics ("1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576, "16 MiB" 16777216, "64 MiB" 67108864)
set xlabel "page size (bytes)"
set ylabel "GiB/s"
set yrange [0:*]
set key bottom right
set grid
plot ARG1 using 1:5 with linespoints lw 2 dt 3 title "read limit (one memchr pass)", \
     ARG1 using 1:2 with linespoints lw 2 title "ExtractBetween", \
     ARG1 using 1:3 with linespoints lw 2 dt 2 title "memmem + memmem + copy (glibc)", \
     ARG1 using 1:4 with linespoints lw 2 dt 4 title "std::boyer_moore_horspool_searcher"
