/* A stand-in for OBS's obs64.exe in the installer tests: the installer reads only its version
 * resource (fake_obs.rc) and whether a process of this name runs. With "--run" it announces that
 * it runs on stdout and stays until its stdin closes, so the test decides when it ends. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--run") == 0) {
        puts("running");
        fflush(stdout);
        while (getchar() != EOF) {
        }
    }
    return 0;
}
