/* The shared library's own translation unit: its code comes whole from the static core. */
typedef int quorvantis_export_anchor;
