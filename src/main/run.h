// The run driver: loads the boot environment, parses the command line and
// carries out its options in order, then runs the image phases (gate,
// listing, analysis, update) and writes the result log.
#ifndef UPDATE_MAIN_RUN_H_
#define UPDATE_MAIN_RUN_H_

// Runs the tool with a command line; returns the exit status (the result
// code; the system keeps its low 8 bits).
int update_main(int argc, char** argv);

#endif  // UPDATE_MAIN_RUN_H_
