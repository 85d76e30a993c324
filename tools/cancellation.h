#pragma once

// Ctrl-C during a calibration: the first SIGINT asks the library to stop (csys_attention_request,
// which the long computations poll; they end with ccOperationCancelled) and is remembered here,
// so that a stop that comes after the library's last poll still discards the result. A second
// SIGINT ends the program at once (the handler is installed for one signal).
// Installs the handler once; later calls do nothing.
void cfInstallCancelHandler();
// True once SIGINT has arrived.
bool cfCancelRequested();
