// Subcommands of the vedizavo program. Each returns the process exit status.
#pragma once

int command_demo(int argc, char **argv);
int command_info(int argc, char **argv);

// True when the arguments after the command ask for its help text.
bool wants_help(int argc, char **argv);
