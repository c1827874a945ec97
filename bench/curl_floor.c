/* The least a run over libcurl can cost: a plain C program that does what
 * `cache-rebuilder run --pages 0` does on the wire, and nothing else.
 *
 * It downloads the sitemap, then requests every address on its lines once,
 * pausing after each one, driving every request with one multi handle the
 * program keeps, the same request header lines, and the body collected in
 * memory. As the fetch does, it keeps the easy handle a finished request
 * used, resets it and gives it to the next request. Without --keep-alive each
 * request has a connection of its own; with it the multi handle keeps them.
 * No text work, no charset check, no report: run_bench sets it beside wget
 * and beside the program, to show how much of the difference to wget is the
 * library's own and how much is ours.
 *
 *   curl_floor SITEMAP-URL PAUSE-MS [--keep-alive]
 *   curl_floor --version   (start-up alone: the process with libcurl
 *                           loaded prints its name and the libcurl version
 *                           it was built against, and starts nothing, as
 *                           `cache-rebuilder --version` starts nothing)
 * Exit status 0 when every request got an answer. */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct Buffer {
  char* data;
  size_t size;
  size_t capacity;
};

static size_t Collect(char* data, size_t size, size_t n, void* out) {
  struct Buffer* b = out;
  const size_t add = size * n;
  if (b->size + add + 1 > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 4096;
    while (capacity < b->size + add + 1) capacity *= 2;
    char* grown = realloc(b->data, capacity);
    if (grown == NULL) return 0;
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, data, add);
  b->size += add;
  b->data[b->size] = '\0';
  return add;
}

/* The easy handle the last finished request left, its options reset. */
static CURL* spare;

static int Get(CURLM* multi, struct curl_slist* headers, const char* url, int keepAlive,
               struct Buffer* body) {
  CURL* easy = spare != NULL ? spare : curl_easy_init();
  spare = NULL;
  if (easy == NULL) return 0;
  body->size = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  /* A direct connection, as the program makes it: without this libcurl
   * looks for proxy variables in the environment on every request. */
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
  if (!keepAlive) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running) curl_multi_poll(multi, NULL, 0, 100, NULL);
  }
  long status = 0;
  int done = 0;
  CURLMsg* msg;
  int left;
  while ((msg = curl_multi_info_read(multi, &left)) != NULL) {
    if (msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK) done = 1;
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, easy);
  if (done) {
    curl_easy_reset(easy);
    spare = easy;
  } else {
    curl_easy_cleanup(easy);
  }
  return done && status > 0;
}

static void Pause(long ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) != 0) {
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("curl_floor over libcurl %s\n", LIBCURL_VERSION);
    return 0;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: curl_floor SITEMAP-URL PAUSE-MS [--keep-alive]\n");
    return 2;
  }
  const long pauseMs = atol(argv[2]);
  const int keepAlive = argc > 3 && strcmp(argv[3], "--keep-alive") == 0;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURLM* multi = curl_multi_init();
  struct curl_slist* headers = NULL;
  headers = curl_slist_append(
      headers, "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
  headers = curl_slist_append(headers, "Accept: text/html, application/xhtml+xml, */*");
  headers = curl_slist_append(headers, "Accept-Encoding: identity");
  headers = curl_slist_append(headers, "Accept-Language: zh-cn");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  struct Buffer sitemap = {0}, page = {0};
  int failed = !Get(multi, headers, argv[1], keepAlive, &sitemap);
  char* next = NULL;
  for (char* line = sitemap.data ? strtok_r(sitemap.data, "\r\n", &next) : NULL; line != NULL;
       line = strtok_r(NULL, "\r\n", &next)) {
    if (!Get(multi, headers, line, keepAlive, &page)) failed = 1;
    Pause(pauseMs);
  }
  free(sitemap.data);
  free(page.data);
  curl_slist_free_all(headers);
  if (spare != NULL) curl_easy_cleanup(spare);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return failed ? 1 : 0;
}
