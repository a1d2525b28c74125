#pragma once
// The benchmark's destination server: one listening port per behaviour, printed as "<mode> <port>"
// lines on standard output, serving until killed.
//   sink    reads and discards until end-of-stream      (bulk upload)
//   source  writes without end until the peer goes      (bulk download)
//   echo    returns every byte at once                   (round trips)
//   close   greets and closes each connection at once     (connection rate, the server closing first)
int RunBenchServer();
// What the close mode says before it closes: a connection counts only once its client got all of it.
inline constexpr char BenchGreeting[] = "220 bench closing\r\n";
