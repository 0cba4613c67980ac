/*
 * Hands the command line to agent::ctl::Execute and returns its result as the exit status.
 */
#include "ctl/command.h"

int main(int argc, char** argv) { return agent::ctl::Execute(argc, argv); }
