/* The rewrite floor of a manifest rebuild whose descriptors all need rewriting: the least that a
 * careful program has to do to store every descriptor of a "Content" folder with CR LF line
 * ends. Lists FOLDER and, for each of its entries that holds the file NAME, reads it whole,
 * writes it with each LF as CR LF to a temporary file beside it, flushes that to the disk,
 * renames it over the file and, in the mode "folder", flushes the entry's folder too; in the
 * mode "file" the folder is not flushed (the rename reaches the disk with the file system's
 * next commit). Prints the number of files rewritten and the bytes written in all.
 *
 * Usage: rewrite_floor FOLDER NAME folder|file
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char input[1 << 16];
static char output[2 << 16];

static int write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t put = write(fd, data, size);

        if (put < 0) {
            return -1;
        }
        data += put;
        size -= (size_t)put;
    }
    return 0;
}

int main(int argc, char **argv)
{
    char folder[4096];
    char path[4096];
    char temporary[4096];
    unsigned long files = 0;
    unsigned long long bytes = 0;
    int flush_folder;
    DIR *dir;
    struct dirent *entry;

    if (argc != 4 || (strcmp(argv[3], "folder") != 0 && strcmp(argv[3], "file") != 0)) {
        fprintf(stderr, "usage: rewrite_floor FOLDER NAME folder|file\n");
        return 2;
    }
    flush_folder = strcmp(argv[3], "folder") == 0;
    dir = opendir(argv[1]);
    if (dir == NULL) {
        perror(argv[1]);
        return 1;
    }
    while ((entry = readdir(dir)) != NULL) {
        size_t size = 0;
        size_t converted = 0;
        ssize_t got;
        int fd;

        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (snprintf(folder, sizeof folder, "%s/%s", argv[1], entry->d_name) >=
                (int)sizeof folder ||
            snprintf(path, sizeof path, "%s/%s", folder, argv[2]) >= (int)sizeof path ||
            snprintf(temporary, sizeof temporary, "%s.tmp", path) >= (int)sizeof temporary) {
            fprintf(stderr, "path too long: %s/%s\n", argv[1], entry->d_name);
            return 1;
        }
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue; /* a plain file, or a folder without the file */
        }
        while ((got = read(fd, input + size, sizeof input - size)) > 0) {
            size += (size_t)got;
            if (size == sizeof input) {
                fprintf(stderr, "%s: larger than %zu bytes\n", path, sizeof input);
                return 1;
            }
        }
        if (got < 0) {
            perror(path);
            return 1;
        }
        close(fd);
        for (size_t i = 0; i < size; ++i) {
            if (input[i] == '\n') {
                output[converted++] = '\r';
            }
            output[converted++] = input[i];
        }
        fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write_all(fd, output, converted) != 0 || fsync(fd) != 0 || close(fd) != 0) {
            perror(temporary);
            return 1;
        }
        if (rename(temporary, path) != 0) {
            perror(path);
            return 1;
        }
        if (flush_folder) {
            fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || fsync(fd) != 0) {
                perror(folder);
                return 1;
            }
            close(fd);
        }
        bytes += converted;
        ++files;
    }
    closedir(dir);
    printf("%lu %llu\n", files, bytes);
    return 0;
}
