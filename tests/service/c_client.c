/* A C client that knows only the installed header and library. */
#include <quorvantis/quorvantis.h>
#include <stdio.h>
#include <string.h>

/* Exercises the area calculator from plain C, so the public header has to compile as C and the
   functions have to link from it. main makes a fixed series of calls on one object and judges them
   with CHECK, which counts a failure and carries on, so one run reports them all. The exit code is
   1 as soon as the shared counter is above zero. */
static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static int messages = 0;
static void on_message(const char* text, void* user) {
  (void)user;
  /* Only this exact text is counted, so another wording leaves the counter at 0 and fails the
     check in main. */
  if (strcmp(text, "坐标数据存在不闭合图形!") == 0) ++messages;
}

int main(void) {
  const char* square =
      "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,"
      "3401000.00,38500000.00,0,0,0,1,";
  const char* open_block = "1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,";
  qv_areaclass* obj = NULL;
  double km2 = 0;
  CHECK(qv_areaclass_create(&obj) == QV_OK);
  CHECK(qv_area_calculate_ck_utf8(obj, square, strlen(square), &km2) == QV_OK);
  CHECK(km2 == 1.0);
  qv_set_message_handler(on_message, NULL);
  /* Two points enclose nothing, yet the call still succeeds: the answer is 0 and the message is
     shown once. */
  CHECK(qv_area_calculate_ck_utf8(obj, open_block, strlen(open_block), &km2) == QV_OK);
  CHECK(km2 == 0.0 && messages == 1);
  qv_set_message_handler(NULL, NULL);
  /* km2 holds 0.0 from the earlier call, so the -1.0 checked next must have been written by this
     failing call. */
  CHECK(qv_area_calculate_ck_utf8(obj, "40000,4,", 8, &km2) == QV_FAILED);
  CHECK(km2 == -1.0);
  CHECK(strstr(qv_last_error(obj), "40000") != NULL);
  CHECK(qv_area_calculate_ck_utf8(NULL, square, strlen(square), &km2) == QV_BAD_ARGUMENT);
  qv_areaclass_destroy(obj);
  printf("c client: %d failure(s), version %s\n", failures, qv_version());
  return failures == 0 ? 0 : 1;
}
