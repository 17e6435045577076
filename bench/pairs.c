/* Times two commands in interleaved pairs, so that a machine whose load
 * changes during the run weighs on both alike, and prints the ratio of the
 * first to the second: the median of the per-pair ratios with its 10th and
 * 90th percentiles, and each command's median wall time.
 *
 * Usage: pairs [-n RUNS] [-w WARMUP] [-p PREPARE] LABEL A... -- B...
 *   A token "<FILE" gives the command its standard input; its output and
 *   errors go to /dev/null. PREPARE is a shell command run (untimed) before every run.
 *   A command that exits with a status other than 0 stops the program. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct command {
  char** argv;
  const char* input;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void runOrDie(char** argv, const char* input) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pairs: %s failed\n", argv[0]);
    exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
}

/* Times one run; PREPARE first, untimed. */
static double timed(struct command* c, const char* prepare) {
  if (prepare) {
    char* sh[] = {"sh", "-c", (char*)prepare, NULL};
    runOrDie(sh, NULL);
  }
  double start = now();
  runOrDie(c->argv, c->input);
  return now() - start;
}

static int byValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double at(double* v, int n, double q) {
  qsort(v, (size_t)n, sizeof *v, byValue);
  return v[(int)(q * (n - 1) + 0.5)];
}

/* Splits argv[from..] up to "--" or the end into a command. */
static int command(char** argv, int from, int argc, struct command* c) {
  int i = from, n = 0;
  c->argv = calloc((size_t)(argc - from + 1), sizeof(char*));
  c->input = NULL;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (argv[i][0] == '<') {
      c->input = argv[i] + 1;
    } else {
      c->argv[n++] = argv[i];
    }
  }
  return n > 0 ? i : -1;
}

int main(int argc, char** argv) {
  int runs = 21, warmup = 3, opt;
  const char* prepare = NULL;
  while ((opt = getopt(argc, argv, "+n:w:p:")) != -1) {
    if (opt == 'n') runs = atoi(optarg);
    if (opt == 'w') warmup = atoi(optarg);
    if (opt == 'p') prepare = optarg;
  }
  struct command a, b;
  int sep;
  if (optind + 1 >= argc || runs < 1 || (sep = command(argv, optind + 1, argc, &a)) < 0 || sep >= argc ||
      command(argv, sep + 1, argc, &b) < 0) {
    fprintf(stderr, "usage: pairs [-n RUNS] [-w WARMUP] [-p PREPARE] LABEL A... -- B...\n");
    return 2;
  }
  for (int i = 0; i < warmup; ++i) timed(&a, prepare), timed(&b, prepare);
  double *ta = malloc(sizeof(double) * (size_t)runs), *tb = malloc(sizeof(double) * (size_t)runs);
  double* ratio = malloc(sizeof(double) * (size_t)runs);
  for (int i = 0; i < runs; ++i) {
    /* Alternate which goes first, so neither always finds the caches warm. */
    if (i % 2 == 0) {
      ta[i] = timed(&a, prepare), tb[i] = timed(&b, prepare);
    } else {
      tb[i] = timed(&b, prepare), ta[i] = timed(&a, prepare);
    }
    ratio[i] = ta[i] / tb[i];
  }
  double r10 = at(ratio, runs, 0.1), r50 = at(ratio, runs, 0.5), r90 = at(ratio, runs, 0.9);
  printf("%-40s %6.2fx  (p10 %.2fx, p90 %.2fx)  %9.3f ms vs %9.3f ms  [%d pairs]\n", argv[optind], r50, r10, r90,
         at(ta, runs, 0.5) * 1e3, at(tb, runs, 0.5) * 1e3, runs);
  return 0;
}
