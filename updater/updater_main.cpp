/*
 * Runs UPDTMain on the command line; its return value becomes the exit status.
 */
#include "updater_entry.h"

int main(int argc, char **argv) { return UPDTMain(argc, argv); }
