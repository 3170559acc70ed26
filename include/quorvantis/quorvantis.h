/* quorvantis/quorvantis.h: the C interface of the library — the area of a mining-right
 * region, in square kilometres, from its coordinate string.
 *
 * Every function returns a status; no C++ exception crosses this interface. Outputs are
 * written only on success, except the area, which is -1 when a call fails. Text is UTF-8
 * (the _utf8 functions) or UTF-16 in native byte order (the _utf16 ones). */
#ifndef QUORVANTIS_QUORVANTIS_H
#define QUORVANTIS_QUORVANTIS_H

#include <stddef.h>
#include <stdint.h>

#include "quorvantis/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An area service object; used on the thread that created it. */
typedef struct qv_areaclass qv_areaclass;

typedef enum {
  QV_OK = 0,
  QV_FAILED = 1,       /* the request failed: overflow, non-finite sum, engine failure */
  QV_BAD_ARGUMENT = 2, /* a null pointer, or text that is not valid UTF-8 */
  QV_WRONG_THREAD = 3  /* the object was created on another thread */
} qv_status;

/* Creates an object, opening this thread's workspace (see quorvantis/areaclass.h). */
QV_API qv_status qv_areaclass_create(qv_areaclass** out);
/* Releases an object; NULL is ignored. The workspace closes with the thread's last one. */
QV_API void qv_areaclass_destroy(qv_areaclass* obj);

/* Area of the region in square kilometres; *km2 is -1 when the call fails. `text` holds
 * `len` code units and need not be terminated; it is only read. */
QV_API qv_status qv_area_calculate_ck_utf8(qv_areaclass* obj, const char* text, size_t len,
                                           double* km2);
QV_API qv_status qv_area_calculate_ck_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                            double* km2);

/* True area of the region in square kilometres: its area on the CGCS2000 ellipsoid, plane
 * points taken back to geographic coordinates in their zone (see True_Area_km2 in
 * quorvantis/areaclass.h); *km2 is -1 when the call fails. Same text rules as above. */
QV_API qv_status qv_true_area_utf8(qv_areaclass* obj, const char* text, size_t len, double* km2);
QV_API qv_status qv_true_area_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                    double* km2);

/* The region model (see quorvantis/region.h): a coordinate string read into its blocks, CRS,
 * net geometry and three areas. Read on obj's thread; the region itself is plain data, used
 * and destroyed on any thread. *out is NULL when the call fails. */
typedef struct qv_region qv_region;
QV_API qv_status qv_region_read_utf8(qv_areaclass* obj, const char* text, size_t len,
                                     qv_region** out);
QV_API qv_status qv_region_read_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                      qv_region** out);
/* Releases a region; NULL is ignored. */
QV_API void qv_region_destroy(qv_region* region);

/* What a region holds; every text is UTF-8 and lives as long as the region. */
typedef struct {
  double area_km2;      /* the registry's area, as qv_area_calculate_ck */
  double true_area_km2; /* the net geometry's area on the CGCS2000 ellipsoid */
  double net_area_km2;  /* the net geometry's own plane area */
  int zone;             /* the region's plane: zone number and width in degrees */
  double zone_width_deg;
  int geographic_input; /* 1 when the string is written in angles */
  int epsg;             /* the plane's EPSG code, 0 when it has none */
  int input_epsg;       /* what the string is written in: epsg, or 4490 for angles */
  const char* crs_proj; /* the plane's PROJ definition */
  const char* wkt;      /* the net geometry, a MULTIPOLYGON in the plane */
  size_t block_count;
  size_t warning_count;
} qv_region_info;
QV_API qv_status qv_region_get_info(const qv_region* region, qv_region_info* info);
/* Warning `index` (below warning_count), UTF-8; NULL for another index or a NULL region. */
QV_API const char* qv_region_warning(const qv_region* region, size_t index);

/* Why the last failing call on obj failed, UTF-8, valid until the next call on obj; "" when
 * it succeeded. With obj NULL: the last failure of a call without object on this thread. */
QV_API const char* qv_last_error(const qv_areaclass* obj);

/* Writes a fresh workspace into directory `dir` (UTF-8). On success *path_out (if not NULL)
 * receives the file's path, to be freed with qv_free. */
QV_API qv_status qv_init_workspace(const char* dir, char** path_out);

/* Frees memory the library handed out. */
QV_API void qv_free(void* p);

/* Receives the library's one message (UTF-8) on the thread of the request. NULL restores
 * the default, which writes it to standard error. */
typedef void (*qv_message_handler)(const char* message_utf8, void* user_data);
QV_API void qv_set_message_handler(qv_message_handler handler, void* user_data);

/* "MAJOR.MINOR.PATCH". */
QV_API const char* qv_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANTIS_QUORVANTIS_H */
