/* A program that uses libpolderix as any other program would: only polderix.h and the library.
 *
 *   consumer PACKAGE FOLDER
 *
 * PACKAGE is the package of the sample definitions (examples/defs); sample files of a few
 * formats are written into FOLDER, identified by name and from memory, and the results
 * checked. Prints one line per check that fails and "consumer: N checks passed" at the end;
 * exit status 0 when every check passed. */
#include <polderix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
static int passes = 0;

static void check(int ok, const char* what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    printf("FAILED: %s (last error: %s)\n", what, polderix_last_error());
  }
}

static int same_text(polderix_text text, const char* expected) {
  return text.data != NULL && text.size == strlen(expected) &&
         memcmp(text.data, expected, text.size) == 0 && text.data[text.size] == '\0';
}

struct sample {
  const char* name;
  const char* bytes;
  size_t size;
  const char* type; /* the best candidate's file type, NULL for none */
  const char* ext;
  const char* mime;
  long long evidence;
};

#define BYTES(s) s, sizeof(s) - 1

static const struct sample samples[] = {
    {"image.png",
     BYTES("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\0\0\0\0\0"
           "IDATxxxxiend"),
     "Portable Network Graphics image", "PNG", "image/png", 24},
    {"anim.gif", BYTES("GIF89a\x01\0\x01\0\0\0\0;"), "Graphics Interchange Format image", "GIF",
     "image/gif", 5},
    {"doc.pdf", BYTES("%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n0\n%%EOF\n"),
     "Portable Document Format", "PDF", "application/pdf", 20},
    {"archive.zip", BYTES("PK\x03\x04\x14\0\0\0\0\0"), "ZIP archive", "ZIP", "application/zip", 4},
    {"cut-png", BYTES("\x89PNG\r\n\x1a\n\0\0\0\x0dIH"), NULL, NULL, NULL, 0},
    {"notes.txt", BYTES("nothing to see here\n"), NULL, NULL, NULL, 0},
    {"empty", "", 0, NULL, NULL, NULL, 0},
};

static int write_file(const char* path, const char* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  const int ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

/* The candidate list agrees with the sample: the best one, its texts and evidence; the
 * ranking is by evidence, largest first. */
static void check_candidates(const polderix_package* package, polderix_candidates* list,
                             const struct sample* s, const char* how) {
  char what[256];
  const size_t n = polderix_candidates_count(list);
  snprintf(what, sizeof what, "%s %s: %s", how, s->name, s->type ? s->type : "no candidate");
  if (s->type == NULL) {
    check(n == 0, what);
    return;
  }
  polderix_candidate best;
  check(n >= 1 && polderix_get_candidate(list, 0, &best) == POLDERIX_OK &&
            same_text(best.type, s->type) && same_text(best.ext, s->ext) &&
            same_text(best.mime, s->mime) && best.evidence == s->evidence,
        what);
  long long previous = -1;
  int ranked = 1;
  for (size_t i = 0; i < n; ++i) {
    polderix_candidate c;
    polderix_definition d;
    if (polderix_get_candidate(list, i, &c) != POLDERIX_OK ||
        polderix_get_definition(package, c.index, &d) != POLDERIX_OK ||
        !same_text(c.type, d.type.data) || (previous >= 0 && c.evidence > previous)) {
      ranked = 0;
    }
    previous = c.evidence;
  }
  snprintf(what, sizeof what, "%s %s: ranked by evidence", how, s->name);
  check(ranked, what);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer PACKAGE FOLDER\n");
    return 2;
  }
  check(POLDERIX_API_VERSION_MAJOR == 1 && POLDERIX_API_VERSION >= 1000, "API version");
  printf("consumer: libpolderix %s\n", polderix_version());

  polderix_package* package = NULL;
  if (polderix_open_file(argv[1], &package) != POLDERIX_OK) {
    printf("FAILED: open %s: %s\n", argv[1], polderix_last_error());
    return 1;
  }
  size_t count = 0;
  check(polderix_definition_count(package, &count) == POLDERIX_OK && count >= 25,
        "the sample package holds its definitions");

  int32_t png = 0;
  size_t found = 0;
  check(polderix_find_definitions(package, "png.vesk.xml", &png, 1, &found) == POLDERIX_OK &&
            found == 1,
        "the PNG definition is found by its file name");
  polderix_definition d;
  check(polderix_get_definition(package, png, &d) == POLDERIX_OK && d.index == png && !d.empty &&
            same_text(d.type, "Portable Network Graphics image") && same_text(d.ext, "PNG") &&
            same_text(d.mime, "image/png") && same_text(d.name, "png.vesk.xml") && d.has_tag &&
            d.tag == 0x10 && d.pattern_count == 2 && d.string_count == 2,
        "the PNG definition's fields and counts");

  for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
    const struct sample* s = &samples[i];
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", argv[2], s->name);
    if (!write_file(path, s->bytes, s->size)) {
      printf("FAILED: cannot write %s\n", path);
      return 1;
    }
    polderix_candidates* by_name = NULL;
    polderix_candidates* by_bytes = NULL;
    check(
        polderix_identify_file(package, path, POLDERIX_DEFAULT_SCAN_LIMIT, &by_name) == POLDERIX_OK,
        path);
    check(polderix_identify_buffer(package, s->size ? s->bytes : NULL, s->size,
                                   POLDERIX_DEFAULT_SCAN_LIMIT, &by_bytes) == POLDERIX_OK,
          s->name);
    check_candidates(package, by_name, s, "file");
    check_candidates(package, by_bytes, s, "buffer");
    polderix_candidates_free(by_name);
    polderix_candidates_free(by_bytes);
  }

  /* The PDF's strings lie beyond a scan limit of 16 bytes: it is no PDF then. */
  const struct sample* pdf = &samples[2];
  polderix_candidates* limited = NULL;
  int pdf_found = 0;
  check(polderix_identify_buffer(package, pdf->bytes, pdf->size, 16, &limited) == POLDERIX_OK,
        "identify with a scan limit");
  for (size_t i = 0; i < polderix_candidates_count(limited); ++i) {
    polderix_candidate c;
    if (polderix_get_candidate(limited, i, &c) == POLDERIX_OK && same_text(c.ext, "PDF")) {
      pdf_found = 1;
    }
  }
  check(!pdf_found, "the scan limit keeps the PDF's strings out of reach");
  polderix_candidates_free(limited);

  /* Why the cut PNG is no PNG: its second pattern finds the file's end. */
  polderix_explanation* why = NULL;
  polderix_explanation_summary summary;
  polderix_pattern_explanation second;
  polderix_string_explanation idat;
  check(polderix_explain(package, png, samples[4].bytes, samples[4].size,
                         POLDERIX_DEFAULT_SCAN_LIMIT, &why) == POLDERIX_OK &&
            polderix_explanation_get_summary(why, &summary) == POLDERIX_OK &&
            summary.index == png && !summary.candidate && summary.evidence == 24 &&
            summary.pattern_count == 2 && summary.string_count == 2 &&
            polderix_explanation_get_pattern(why, 1, &second) == POLDERIX_OK &&
            second.position == 8 && !second.matched && second.expected.size == 8 &&
            second.found.size == 6 && memcmp(second.found.data, "\0\0\0\x0dIH", 6) == 0 &&
            polderix_explanation_get_string(why, 0, &idat) == POLDERIX_OK &&
            same_text(idat.text, "IDAT") && !idat.matched && idat.offset == -1,
        "the explanation of the cut PNG");
  polderix_explanation_free(why);

  polderix_close(package);
  printf("consumer: %d checks passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
