/* The write floor of a staged installation: the least that a careful program has to do to put an
 * archive's files on the disk and keep the record's hashes of them, without inflating anything.
 * Copies the tree SOURCE (the archive's files, extracted beforehand and read from the page cache)
 * into the new folder TARGET on THREADS threads: the folders first, in listing order, then each
 * thread its run of files (about equal bytes each, in listing order), each read in pieces that
 * are hashed with SHA-256 and written to a new file whose writeback starts as it is closed. A thread of its own
 * hashes ARCHIVE meanwhile, as the record does. Then one commit of the file system (syncfs) and a
 * flush of each folder. Prints the number of files and the bytes written.
 *
 * Usage: write_floor SOURCE TARGET THREADS ARCHIVE
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* What one read takes and one write passes on. */
#define PIECE (64 * 1024)

struct file {
    char *path; /* relative to SOURCE and TARGET */
    size_t size;
};

static char *source, *target;
static struct file *files;
static size_t file_count, file_room;
static char **folders;
static size_t folder_count, folder_room;

static void fail(const char *what, const char *path)
{
    perror(path != NULL ? path : what);
    exit(1);
}

static char *joined(const char *folder, const char *name)
{
    char *path = malloc(strlen(folder) + strlen(name) + 2);

    if (path == NULL) {
        fail("malloc", NULL);
    }
    sprintf(path, "%s%s%s", folder, *folder != '\0' ? "/" : "", name);
    return path;
}

/* Lists the folder rel of SOURCE, its folders before what they hold. */
static void walk(const char *rel)
{
    char *path = joined(source, rel);
    DIR *dir = opendir(path);
    struct dirent *entry;

    if (dir == NULL) {
        fail("opendir", path);
    }
    while ((entry = readdir(dir)) != NULL) {
        char *name;
        struct stat st;

        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        name = joined(rel, entry->d_name);
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail("stat", name);
        }
        if (S_ISDIR(st.st_mode)) {
            if (folder_count == folder_room) {
                folder_room = folder_room * 2 + 64;
                folders = realloc(folders, folder_room * sizeof *folders);
            }
            folders[folder_count++] = name;
            walk(name);
        } else if (S_ISREG(st.st_mode)) {
            if (file_count == file_room) {
                file_room = file_room * 2 + 1024;
                files = realloc(files, file_room * sizeof *files);
            }
            files[file_count].path = name;
            files[file_count++].size = (size_t)st.st_size;
        }
    }
    closedir(dir);
    free(path);
}

struct run {
    size_t first, end;
    pthread_t thread;
};

static void *copy_run(void *argument)
{
    struct run *run = argument;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    char *piece = malloc(PIECE);

    for (size_t i = run->first; i < run->end; ++i) {
        char *from = joined(source, files[i].path);
        char *to = joined(target, files[i].path);
        int in = open(from, O_RDONLY | O_CLOEXEC);
        int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ssize_t n;

        if (in < 0 || out < 0 || piece == NULL ||
            EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1) {
            fail("open", from);
        }
        while ((n = read(in, piece, PIECE)) > 0) {
            EVP_DigestUpdate(context, piece, (size_t)n);
            for (ssize_t put = 0; put < n;) {
                ssize_t written = write(out, piece + put, (size_t)(n - put));

                if (written < 0) {
                    fail("write", to);
                }
                put += written;
            }
        }
        if (n < 0 || EVP_DigestFinal_ex(context, digest, &length) != 1) {
            fail("read", from);
        }
        close(in);
        sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (close(out) != 0) {
            fail("close", to);
        }
        free(from);
        free(to);
    }
    free(piece);
    EVP_MD_CTX_free(context);
    return NULL;
}

static void *hash_archive(void *argument)
{
    static char piece[PIECE];
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    int in = open(argument, O_RDONLY | O_CLOEXEC);
    ssize_t n;

    if (in < 0 || EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1) {
        fail("open", argument);
    }
    while ((n = read(in, piece, sizeof piece)) > 0) {
        EVP_DigestUpdate(context, piece, (size_t)n);
    }
    if (n < 0 || EVP_DigestFinal_ex(context, digest, &length) != 1) {
        fail("read", argument);
    }
    close(in);
    EVP_MD_CTX_free(context);
    return NULL;
}

int main(int argc, char **argv)
{
    size_t threads, total = 0, at = 0;
    struct run *runs;
    pthread_t archive;
    int folder;

    if (argc != 5 || (threads = strtoul(argv[3], NULL, 10)) == 0) {
        fprintf(stderr, "usage: write_floor SOURCE TARGET THREADS ARCHIVE\n");
        return 2;
    }
    source = argv[1];
    target = argv[2];
    walk("");
    for (size_t i = 0; i < folder_count; ++i) {
        char *path = joined(target, folders[i]);

        if (mkdir(path, 0755) != 0) {
            fail("mkdir", path);
        }
        free(path);
    }
    if (pthread_create(&archive, NULL, hash_archive, argv[4]) != 0) {
        fail("pthread_create", NULL);
    }
    for (size_t i = 0; i < file_count; ++i) {
        total += files[i].size;
    }
    runs = calloc(threads, sizeof *runs);
    for (size_t t = 0; t < threads; ++t) {
        size_t bytes = 0;

        runs[t].first = at;
        while (at < file_count && (t == threads - 1 || bytes < total / threads)) {
            bytes += files[at++].size;
        }
        runs[t].end = at;
        if (pthread_create(&runs[t].thread, NULL, copy_run, &runs[t]) != 0) {
            fail("pthread_create", NULL);
        }
    }
    for (size_t t = 0; t < threads; ++t) {
        pthread_join(runs[t].thread, NULL);
    }
    pthread_join(archive, NULL);
    folder = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || syncfs(folder) != 0) {
        fail("syncfs", target);
    }
    close(folder);
    for (size_t i = 0; i <= folder_count; ++i) {
        char *path = i < folder_count ? joined(target, folders[i]) : joined(target, "");
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0 || fsync(fd) != 0) {
            fail("fsync", path);
        }
        close(fd);
        free(path);
    }
    printf("%zu %zu\n", file_count, total);
    return 0;
}
