/*
 * Hands the command line to Execute and exits with its result.
 */
#include "cmd/command.h"

int main(int argc, char** argv) { return agent::cmd::Execute(argc, argv); }
