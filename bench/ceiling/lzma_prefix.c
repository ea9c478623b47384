/* The size of NEW coded by LZMA2 (preset 9e) with OLD as its preset
 * dictionary, in a dictionary that holds both: what a stronger general
 * coder than zstd reaches on a pair. Prints the smallest of three
 * literal-context settings (3/0/2, the default; 0/2/2, for aligned code;
 * 1/0/0), or 0 when the coder fails.
 *
 * usage: lzma_prefix OLD NEW */
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0) return NULL;
    long length = ftell(f);
    if (length < 0 || fseek(f, 0, SEEK_SET) != 0) return NULL;
    unsigned char* data = malloc((size_t)length + 1);
    if (data == NULL || fread(data, 1, (size_t)length, f) != (size_t)length) return NULL;
    fclose(f);
    *size = (size_t)length;
    return data;
}

static size_t coded_size(const unsigned char* old, size_t old_size, const unsigned char* new_data,
                         size_t new_size, unsigned lc, unsigned lp, unsigned pb) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) return 0;
    options.dict_size = 1u << 20;
    while (options.dict_size < old_size + new_size && options.dict_size < (1u << 30))
        options.dict_size <<= 1;
    options.preset_dict = old;
    options.preset_dict_size = (uint32_t)old_size;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, NULL}};
    size_t room = new_size + new_size / 2 + 65536, written = 0;
    unsigned char* out = malloc(room);
    if (out == NULL) return 0;
    lzma_ret done = lzma_raw_buffer_encode(filters, NULL, new_data, new_size, out, &written, room);
    free(out);
    return done == LZMA_OK ? written : 0;
}

int main(int argc, char** argv) {
    size_t old_size = 0, new_size = 0;
    unsigned char* old = argc == 3 ? read_file(argv[1], &old_size) : NULL;
    unsigned char* new_data = argc == 3 ? read_file(argv[2], &new_size) : NULL;
    if (old == NULL || new_data == NULL) {
        fprintf(stderr, "usage: lzma_prefix OLD NEW (both readable)\n");
        return 64;
    }
    static const unsigned settings[3][3] = {{3, 0, 2}, {0, 2, 2}, {1, 0, 0}};
    size_t best = 0;
    for (int k = 0; k < 3; ++k) {
        size_t n = coded_size(old, old_size, new_data, new_size, settings[k][0], settings[k][1],
                              settings[k][2]);
        if (n != 0 && (best == 0 || n < best)) best = n;
    }
    printf("%zu\n", best);
    return best != 0 ? 0 : 1;
}
