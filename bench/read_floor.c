/* The read floor of a manifest rebuild: the least that any program has to do to learn the names
 * of the mods in a "Content" folder. Lists FOLDER, then opens, reads whole and closes the file
 * NAME in each of its entries that has one; PASSES times over. Prints the number of files read
 * and the bytes read in all.
 *
 * Usage: read_floor FOLDER NAME PASSES
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static char buffer[1 << 16];
    char path[4096];
    unsigned long files = 0;
    unsigned long long bytes = 0;

    if (argc != 4 || atoi(argv[3]) < 1) {
        fprintf(stderr, "usage: read_floor FOLDER NAME PASSES\n");
        return 2;
    }
    for (int pass = 0; pass < atoi(argv[3]); ++pass) {
        DIR *dir = opendir(argv[1]);
        struct dirent *entry;

        if (dir == NULL) {
            perror(argv[1]);
            return 1;
        }
        while ((entry = readdir(dir)) != NULL) {
            ssize_t got;
            int fd;

            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (snprintf(path, sizeof path, "%s/%s/%s", argv[1], entry->d_name, argv[2]) >=
                (int)sizeof path) {
                fprintf(stderr, "path too long: %s/%s\n", argv[1], entry->d_name);
                return 1;
            }
            fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue; /* a plain file, or a folder without the file */
            }
            while ((got = read(fd, buffer, sizeof buffer)) > 0) {
                bytes += (unsigned long long)got;
            }
            if (got < 0) {
                perror(path);
                return 1;
            }
            close(fd);
            ++files;
        }
        closedir(dir);
    }
    printf("%lu %llu\n", files, bytes);
    return 0;
}
