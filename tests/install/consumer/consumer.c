/* A C program of a user's own, against an installed quorvantis: prints the worked
 * example's area in km². */
#include <quorvantis/quorvantis.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const char* square =
      "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
      "3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,";
  qv_areaclass* area = NULL;
  double km2 = 0;
  if (qv_areaclass_create(&area) != QV_OK) return 1;
  if (qv_area_calculate_ck_utf8(area, square, strlen(square), &km2) != QV_OK) {
    fprintf(stderr, "%s\n", qv_last_error(area));
    return 1;
  }
  printf("%g\n", km2);
  qv_areaclass_destroy(area);
  return 0;
}
