"""`quorvantis serve` through a real HTTP client: every endpoint answers what the tool's own
commands answer on the same input, limits and errors answer JSON with their status, and
100 clients at once get every answer right.

Usage: api_test.py PATH_TO_QUORVANTIS
"""
import csv
import datetime
import http.client
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

QV = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/quorvantis"

SQUARE = ("1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
          "4,3401000.00,38500000.00,0,0,0,1,")
# The square with a square of 500 m cut out of its middle.
HOLED = ("2,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
         "4,3401000.00,38500000.00,0,0,0,1,4,1,3400250.00,38500250.00,2,3400250.00,38500750.00,"
         "3,3400750.00,38500750.00,4,3400750.00,38500250.00,0,0,0,-1,")
# The square with a triangle cut out that reaches outside it.
CUT_OUTSIDE = ("2,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
               "4,3401000.00,38500000.00,0,0,0,1,3,1,3400500.00,38500500.00,2,3400500.00,"
               "38501500.00,3,3401500.00,38500500.00,0,0,0,-1,")
GEOGRAPHIC = ("1,4,1,117.28223868,39.55360530,2,117.30027194,39.55363736,3,117.30012945,"
              "39.55162223,4,117.28209619,39.55164826,0,0,0,1,")
ACROSS_ZONES = ("1,4,1,4965904.45,39618482.94,2,4965896.13,40381969.20,3,4968236.75,40382046.01,"
                "4,4968245.17,39618411.60,0,0,0,1,")
# Northing X of point 1 beyond the pole: field 4.
BEYOND_POLE = SQUARE.replace("1,3400000.00,38500000.00", "1,99400000.00,38500000.00", 1)
TOO_MANY_BLOCKS = "40000," + SQUARE[2:]
TWO_POINTS = "1,2,1,3400000,38500000,2,3400000,38501000,0,0,0,1,"
EAST = SQUARE.replace("38500000.00", "38500500.00").replace("38501000.00", "38501500.00")
CASES = [SQUARE, HOLED, GEOGRAPHIC, ACROSS_ZONES, BEYOND_POLE, TOO_MANY_BLOCKS, TWO_POINTS, "",
         CUT_OUTSIDE]


# Two features with a licence number: a polygon and a line (no region).
GEOJSON = json.dumps({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"lic": "C-7"}, "geometry": {"type": "Polygon", "coordinates": [
        [[114, 30.72], [114.01, 30.72], [114.01, 30.73], [114, 30.73], [114, 30.72]]]}},
    {"type": "Feature", "properties": {"lic": "L-1"}, "geometry": {"type": "LineString",
                                                                    "coordinates": [[114, 30], [115, 31]]}}]})


def multipart(name, content):
    boundary = "qvboundary"
    return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode() + content + f"\r\n--{boundary}--\r\n".encode(), \
        f"multipart/form-data; boundary={boundary}"


def feature_rows(gpkg):
    # Every feature table of a GeoPackage, row by row (its metadata carry the time written).
    with sqlite3.connect(gpkg) as db:
        tables = [t for (t,) in db.execute("SELECT table_name FROM gpkg_contents ORDER BY 1")]
        return {t: db.execute(f'SELECT * FROM "{t}" ORDER BY 1').fetchall() for t in tables}


def cli(*args, stdin=""):
    return subprocess.run([QV, *args], input=stdin, capture_output=True, text=True, check=False)


def without_creation_date(pdf):
    # A PDF carries the time it was written, to the second.
    return re.sub(rb"/CreationDate \(D:[0-9]+Z\)", b"/CreationDate (D:0Z)", pdf)


class Server:
    def __init__(self, *args, tmpdir=None):
        self.log = tempfile.TemporaryFile()  # the log is read at the end: a pipe would fill
        env = dict(os.environ, **({"TMPDIR": tmpdir} if tmpdir else {}))
        self.process = subprocess.Popen([QV, "serve", "--port", "0", *args],
                                        stdout=subprocess.PIPE, stderr=self.log, env=env)
        first = self.process.stdout.readline().decode()
        match = re.search(r"http://127\.0\.0\.1:([0-9]+)/", first)
        if not match:
            self.process.kill()
            raise RuntimeError("the server did not start: " + first)
        self.port = int(match.group(1))

    def request(self, method, path, body=None, headers=None, connection=None):
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            if own:
                connection.close()

    def post(self, path, text, content_type="text/plain; charset=utf-8", connection=None):
        return self.request("POST", path, text.encode() if isinstance(text, str) else text,
                            {"Content-Type": content_type}, connection)

    def stop(self):
        self.process.terminate()
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        self.log.seek(0)
        log = self.log.read().decode()
        self.log.close()
        self.process.stdout.close()
        return self.process.returncode, log


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        os.environ["QUORVANTIS_WORKSPACE"] = os.path.join(cls.work, "ws")
        subprocess.run([QV, "init", os.environ["QUORVANTIS_WORKSPACE"]], check=True,
                       capture_output=True)
        # A registry with identifiers and a header: the square moved 500 m east (it shares
        # half of the square) and a region far from it.
        cls.registry = os.path.join(cls.work, "registry.txt")
        with open(cls.registry, "w", encoding="utf-8") as f:
            f.write(f"id\tregion\nA-1\t{EAST}\nB-2\t{GEOGRAPHIC}\n")
        # The server's temporary files go where the tests can see that none is left.
        cls.server_tmp = os.path.join(cls.work, "tmp")
        os.mkdir(cls.server_tmp)
        cls.server = Server("--jobs", "4", "--max-body", "262144", "--registry", cls.registry,
                            tmpdir=cls.server_tmp)

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        shutil.rmtree(cls.work)
        assert code == 0, f"the server exited {code}: {err[-2000:]}"
        # One line per request: method, path, status, time.
        # (A sanitizer build adds its own report after them.)
        lines = [l for l in err.splitlines() if l.startswith(("GET ", "POST "))]
        assert len(lines) > 10000, len(lines)
        for line in lines:
            assert re.fullmatch(r"(GET|POST) /\S* [0-9]{3} ([0-9.]+ ms|-)", line), line

    def test_area_equals_the_tool(self):
        text = "\n".join(CASES) + "\n"
        for query, flags in (("", []), ("?true_area=1", ["--true-area"])):
            status, headers, body = self.server.post("/api/area" + query, text)
            run = cli("area", "--json", *flags, "-", stdin=text)
            self.assertEqual(body.decode(), run.stdout, query)
            self.assertEqual(run.returncode, 1)  # some lines fail: the tool says so, and so does 422
            self.assertEqual(status, 422)
            self.assertEqual(headers["Content-Type"], "application/x-ndjson")
        status, _, body = self.server.post("/api/area", SQUARE + "\r\n")
        self.assertEqual((status, body), (200, b'{"area_km2":1.0,"line":1}\n'))

    def test_region_areas_equal_the_tool_and_warnings_name_block_and_field(self):
        text = "\n".join(CASES) + "\n"
        status, _, body = self.server.post("/api/region", text)
        self.assertEqual(status, 422)
        features = json.loads(body)["features"]
        records = [json.loads(l) for l in cli("area", "--json", "--true-area", "-", stdin=text)
                   .stdout.splitlines()]
        self.assertEqual(len(features), len(CASES))
        with tempfile.TemporaryDirectory() as scratch:
            table = os.path.join(scratch, "regions.csv")
            cli("export", "-", "-o", table, stdin=text)
            with open(table, newline="", encoding="utf-8") as rows:
                exported_true_km2 = {row["line"]: row["true_km2"] for row in csv.DictReader(rows)}
        for feature, record, case in zip(features, records, CASES):
            p = feature["properties"]
            if "error" in record or case in ("", BEYOND_POLE):
                self.assertIsNone(feature["geometry"], case)
                if "error" in record:
                    self.assertEqual(p["error"], record["error"])
                continue
            self.assertEqual(p["registry_km2"], record["area_km2"], case)
            # The model's area on the ellipsoid is its net geometry's, as `export` writes it
            # (CSV: 15 significant digits).
            exported = float(exported_true_km2[str(record["line"])])
            self.assertLess(abs(p["true_km2"] - exported), 1e-13 * exported, case)
        square, holed, geographic = (f["properties"] for f in features[:3])
        self.assertEqual(square["crs"]["epsg"], 4526)
        self.assertEqual(geographic["crs"]["epsg"], 4490)
        self.assertEqual(square["warnings"], [])
        self.assertEqual(features[0]["geometry"]["type"], "MultiPolygon")
        self.assertAlmostEqual(features[0]["geometry"]["coordinates"][0][0][0][0], 114.0, places=9)
        self.assertEqual((holed["net_km2"], holed["warnings"]), (0.75, []))
        self.assertEqual(len(features[1]["geometry"]["coordinates"][0]), 2)  # ring and hole
        # A region with impossible values is not drawn: its error and warnings name them.
        self.assertIn("field 4", features[4]["properties"]["error"])
        pole = features[4]["properties"]["warnings"]
        self.assertEqual([(w["block"], w["point"], w["field"]) for w in pole], [(1, 1, 4)])
        self.assertIn("field 4", pole[0]["message"])
        not_closed = features[6]["properties"]["warnings"]
        self.assertEqual([(w["kind"], w["block"]) for w in not_closed],
                         [("geometry", 1), ("message", None)])
        self.assertEqual(not_closed[1]["message"], "坐标数据存在不闭合图形!")
        cut = features[8]["properties"]["warnings"]
        self.assertEqual([(w["kind"], w["block"]) for w in cut], [("geometry", None)])
        self.assertIn("outside the included blocks", cut[0]["message"])

    def test_sheet_equals_the_tool(self):
        cases = [  # string, title, format
            (HOLED, None, "svg"), (CUT_OUTSIDE, None, "svg"), (GEOGRAPHIC, "范围图 A", "svg"),
            (SQUARE, None, "png"), (HOLED, "范围图 A", "pdf")]
        types = {"svg": "image/svg+xml", "png": "image/png", "pdf": "application/pdf"}
        for case, title, kind in cases:
            out = os.path.join(self.work, "sheet." + kind)
            params = [] if kind == "svg" and title is None else ["format=" + kind]  # svg: the default
            if title is not None:
                params.append("title=%E8%8C%83%E5%9B%B4%E5%9B%BE%20A")
            query = "?" + "&".join(params) if params else ""
            # Both sheets carry today's date: taken again when the day turned meanwhile.
            for _ in range(2):
                day = datetime.date.today()
                args = ["report", case, "-o", out] + (["--title", title] if title else [])
                self.assertEqual(cli(*args).returncode, 0)
                status, headers, body = self.server.post("/api/sheet" + query, case)
                if datetime.date.today() == day:
                    break
            self.assertEqual((status, headers["Content-Type"]), (200, types[kind]))
            with open(out, "rb") as f:
                expected = f.read()
            if kind == "pdf":
                body, expected = without_creation_date(body), without_creation_date(expected)
                self.assertIn("sheet.pdf", headers["Content-Disposition"])
            self.assertEqual(body, expected, (case, title, kind))
        status, _, body = self.server.post("/api/sheet", BEYOND_POLE)
        self.assertEqual(status, 422)
        self.assertIn("block 1, point 1 (field 4)", json.loads(body)["error"])
        run = cli("report", TOO_MANY_BLOCKS, "-o", os.path.join(self.work, "x.svg"))
        status, _, body = self.server.post("/api/sheet", TOO_MANY_BLOCKS)
        self.assertEqual(status, 422)
        self.assertEqual("quorvantis report: error: " + json.loads(body)["error"] + "\n", run.stderr)

    def test_bad_requests_answer_json_with_their_status(self):
        cases = [  # method, path, body, headers, status, words of the message
            ("POST", "/api/area", b"", {}, 400, "no coordinate string"),
            ("POST", "/api/sheet", (SQUARE + "\n" + SQUARE).encode(), {}, 400, "2 lines"),
            ("POST", "/api/sheet?format=tiff", SQUARE.encode(), {}, 400, "svg, pdf or png"),
            ("POST", "/api/region?format=kml", SQUARE.encode(), {}, 400, "geojson or gpkg"),
            ("GET", "/api/area", None, {}, 405, "takes POST"),
            ("GET", "/etc/passwd", None, {}, 404, "no such page"),
            ("GET", "/../../etc/passwd", None, {}, 404, "no such page"),
            ("GET", "/api/info", None, {"Host": "rebound.example:8080"}, 421, "localhost"),
            ("POST", "/api/area", b"x" * 262145, {}, 413, "larger than the server's limit"),
            ("POST", "/api/encode", b"", {}, 400, "send one file"),
            ("POST", "/api/encode?name=region.exe", b"MZ", {}, 415, "GeoPackage"),
            # Opened only as what its name says: this is no GeoPackage.
            ("POST", "/api/encode?name=a.gpkg", GEOJSON.encode(), {}, 422,
             "cannot open a.gpkg: it is not a GeoPackage"),
            ("POST", "/api/encode?name=a.geojson&zone=5", GEOJSON.encode(), {}, 400, "10 to 99"),
            ("POST", "/api/area?id_column=licence", b"id,coor\n", {"Content-Type": "text/csv"},
             400, 'no column "licence"'),
        ]
        for method, path, body, headers, status, words in cases:
            got, got_headers, answer = self.server.request(method, path, body, headers)
            self.assertEqual(got, status, (path, answer[:200]))
            self.assertTrue(got_headers["Content-Type"].startswith("application/json"), path)
            message = json.loads(answer)
            self.assertEqual(message["status"], status)
            self.assertIn(words, message["error"], path)

    def test_upload_over_the_limit_gets_413(self):
        boundary = "qvboundary"
        form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"big.gpkg\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                ).encode() + b"\0" * 270000 + f"\r\n--{boundary}--\r\n".encode()
        status, _, body = self.server.post("/api/encode", form,
                                           f"multipart/form-data; boundary={boundary}")
        self.assertEqual((status, json.loads(body)["status"]), (413, 413))

    def test_encode_equals_the_tool(self):
        # Each type of file the page takes, made by GDAL's own tools (and `export` for DXF);
        # the server's strings and failures are the tool's on the same file.
        files = os.path.join(self.work, "encode")
        os.makedirs(os.path.join(files, "shp"))
        geojson = os.path.join(files, "regions.geojson")
        with open(geojson, "w", encoding="utf-8") as f:
            f.write(GEOJSON)
        gpkg = os.path.join(files, "regions.gpkg")
        subprocess.run(["ogr2ogr", "-f", "GPKG", gpkg, geojson], check=True)
        subprocess.run(["ogr2ogr", "-skipfailures", "-f", "ESRI Shapefile",
                        os.path.join(files, "shp", "regions.shp"), geojson],
                       check=True, capture_output=True)
        archive = os.path.join(files, "regions.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in os.listdir(os.path.join(files, "shp")):
                z.write(os.path.join(files, "shp", name), name)
        dxf = os.path.join(files, "regions.dxf")
        self.assertEqual(cli("export", SQUARE, "-o", dxf).returncode, 0)
        cases = [  # file, as the tool is given it, query, status
            (gpkg, gpkg, "?id_field=lic", 422),
            (gpkg, gpkg, "?geographic=1", 422),
            (geojson, geojson, "?zone=38&width=3", 422),
            (archive, "/vsizip/" + archive, "", 200),
            (dxf, dxf, "", 422),  # a DXF carries no CRS: the tool cannot read it either
        ]
        for path, given, query, status in cases:
            with self.subTest(file=os.path.basename(path), query=query):
                flags = {"id_field": ["--id-field"], "geographic": ["--geographic"],
                         "zone": ["--zone"], "width": ["--width"]}
                args = []
                for pair in filter(None, query.lstrip("?").split("&")):
                    key, value = pair.split("=")
                    args += flags[key] + ([] if key == "geographic" else [value])
                run = cli("encode", given, *args)
                with open(path, "rb") as f:
                    body, content_type = multipart(os.path.basename(path), f.read())
                got, headers, answer = self.server.post("/api/encode" + query, body, content_type)
                self.assertEqual(got, status, answer[:300])
                answer = json.loads(answer)
                if run.returncode == 2:
                    self.assertEqual(f"quorvantis encode: {answer['error']}\n",
                                     run.stderr.replace(path, os.path.basename(path)))
                    continue
                self.assertEqual(headers["Content-Type"], "application/json")
                out = run.stdout.splitlines()
                if "id_field" in query:
                    self.assertEqual(out[0], "lic\tcoor_str")
                    out = [line.split("\t")[1] for line in out[1:]]
                    self.assertEqual([f["id"] for f in answer["features"]], ["C-7", "L-1"])
                self.assertEqual(answer["strings"], out)
                self.assertTrue(answer["strings"])
                failed = [f for f in answer["features"] if "error" in f]
                self.assertEqual(answer["failures"], len(failed))
                # A GeoJSON's layer is named after its file, here the server's own name.
                self.assertEqual([f"quorvantis encode: {f['name']}: {f['error']}"
                                  for f in failed if path != geojson],
                                 [] if path == geojson else run.stderr.splitlines())
                self.assertEqual(run.returncode, 0 if status == 200 else 1)
        # The strings read back measure as the tool measures them.
        with open(gpkg, "rb") as f:
            _, _, answer = self.server.post("/api/encode", *multipart("a.gpkg", f.read()))
        text = "\n".join(json.loads(answer)["strings"]) + "\n"
        self.assertEqual(self.server.post("/api/area", text)[2].decode(),
                         cli("area", "--json", "-", stdin=text).stdout)
        # Nothing of the upload is left behind.
        self.assertEqual(os.listdir(self.server_tmp), [])

    def test_geopackage_equals_the_tool(self):
        table = f"licence,region\nA-1,\"{SQUARE}\"\nB-2,\"{HOLED}\"\n"
        cases = [  # body, content type, query, the tool's arguments
            ("\n".join([SQUARE, HOLED, GEOGRAPHIC]) + "\n", "text/plain", "", []),
            (table, "text/csv", "&id_column=licence", ["--csv", "--id-column", "licence"]),
        ]
        for body, content_type, query, args in cases:
            with self.subTest(content_type=content_type):
                out = os.path.join(self.work, "regions.gpkg")
                if os.path.exists(out):
                    os.remove(out)
                self.assertEqual(cli("export", *args, "-", "-o", out, stdin=body).returncode, 0)
                status, headers, answer = self.server.post("/api/region?format=gpkg" + query,
                                                           body, content_type)
                self.assertEqual((status, headers["Content-Type"]),
                                 (200, "application/geopackage+sqlite3"))
                self.assertIn("regions.gpkg", headers["Content-Disposition"])
                served = os.path.join(self.work, "served.gpkg")
                with open(served, "wb") as f:
                    f.write(answer)
                self.assertEqual(feature_rows(served), feature_rows(out))
        # A line that is no region: the tool's error, and no file.
        run = cli("export", "-", "-o", os.path.join(self.work, "x.gpkg"), stdin=SQUARE + "\n,,\n")
        status, _, answer = self.server.post("/api/region?format=gpkg", SQUARE + "\n,,\n")
        self.assertEqual((run.returncode, status), (1, 422))
        self.assertEqual(json.loads(answer)["errors"], run.stderr.splitlines())

    def test_csv_input_equals_the_tool(self):
        # Quoted strings, a string over two lines, a row short of fields, a tab-separated
        # table: the records `area --csv` reads, with their identifiers and lines.
        # table, its media type, the lines its records begin on, their strings (a row short
        # of fields: empty)
        tables = [
            (f'id,coor\nA-1,"{SQUARE}"\n"B,2","{HOLED}"\nC-3\nD-4,"{GEOGRAPHIC[:40]}\n'
             f'{GEOGRAPHIC[40:]}"\nE-5,"{SQUARE}"\n', "text/csv", [2, 3, 4, 5, 7],
             [SQUARE, HOLED, "", f"{GEOGRAPHIC[:40]}\n{GEOGRAPHIC[40:]}", SQUARE]),
            (f"\ufeffid\tcoor\nA-1\t{SQUARE}\nB-2\t{TWO_POINTS}\n", "text/tab-separated-values",
             [2, 3], [SQUARE, TWO_POINTS]),
        ]
        for text, content_type, lines, strings in tables:
            with self.subTest(content_type=content_type):
                run = cli("area", "--json", "--true-area", "--csv", "--id-column", "id", "-",
                          stdin=text)
                status, _, body = self.server.post("/api/area?true_area=1&id_column=id", text,
                                                   content_type)
                self.assertEqual((status, body.decode()), (422, run.stdout))
                records = [json.loads(line) for line in run.stdout.splitlines()]
                _, _, region = self.server.post("/api/region?id_column=id", text, content_type)
                features = json.loads(region)["features"]
                self.assertEqual([(f["properties"]["line"], f["properties"]["id"])
                                  for f in features], [(r["line"], r["id"]) for r in records])
                # Each record's string back, as the table holds it, so that a client of a
                # table can ask for a record's sheet.
                self.assertEqual([f["properties"]["coor_str"] for f in features], strings)
                self.assertEqual([r["line"] for r in records], lines)

    def test_overlaps_equal_the_tool(self):
        lines = [SQUARE, TWO_POINTS, "", SQUARE, ACROSS_ZONES, HOLED]
        text = "\n".join(lines) + "\n"
        posted = os.path.join(self.work, "posted.txt")
        with open(posted, "w", encoding="utf-8") as f:
            f.write(text)
        status, headers, body = self.server.post("/api/overlaps", text)
        self.assertEqual((status, headers["Content-Type"]), (422, "application/geo+json"))
        answer = json.loads(body)
        by_kind = {"registry": [], "line": []}
        for feature in answer["features"]:
            p = feature["properties"]
            by_kind[p["with"]].append(p)
        # Against the registry: what the tool finds for the same lines, number for number.
        run = cli("overlaps", self.registry, "--against", posted, "--json")
        self.assertEqual(run.returncode, 2)  # a line could not take part
        self.assertEqual(
            [(p["line"], p["id"], p["registry_line"], p["area_m2"], p["first_share"],
              p["second_share"]) for p in by_kind["registry"]],
            [(r["first_line"], r["second"], r["second_line"], r["area_m2"], r["first_share"],
              r["second_share"]) for r in map(json.loads, run.stdout.splitlines())])
        self.assertEqual({p["line"] for p in by_kind["registry"]}, {1, 4, 6})
        failed = re.findall(r"line ([0-9]+): (.*)", run.stderr)
        self.assertEqual([(f["line"], f["error"]) for f in answer["failures"]],
                         [(int(line), error) for line, error in failed])
        self.assertEqual([f["line"] for f in answer["failures"]], [2])
        # Among themselves: as the tool checks the lines as a registry of their own.
        run = cli("overlaps", posted, "--json")
        self.assertEqual(
            [(p["line"], p["id"], p["area_m2"], p["first_share"], p["second_share"])
             for p in by_kind["line"]],
            [(r["first_line"], r["second_line"], r["area_m2"], r["first_share"], r["second_share"])
             for r in map(json.loads, run.stdout.splitlines())])
        self.assertIn((1, 4), [(p["line"], p["id"]) for p in by_kind["line"]])
        # The shared area is drawn in longitude and latitude: the eastern half of the square.
        shared = next(f for f in answer["features"] if f["properties"]["with"] == "registry")
        _, _, region = self.server.post("/api/region", SQUARE)
        square = json.loads(region)["features"][0]["geometry"]["coordinates"]

        def box(coordinates):
            points = [p for polygon in coordinates for ring in polygon for p in ring]
            return (min(p[0] for p in points), min(p[1] for p in points),
                    max(p[0] for p in points), max(p[1] for p in points))

        self.assertEqual(shared["geometry"]["type"], "MultiPolygon")
        got, whole = box(shared["geometry"]["coordinates"]), box(square)
        for value, expected in zip(got, ((whole[0] + whole[2]) / 2, *whole[1:])):
            self.assertAlmostEqual(value, expected, places=5)
        # Nothing failed: 200.
        status, _, body = self.server.post("/api/overlaps", SQUARE)
        self.assertEqual(status, 200)
        self.assertEqual([f["properties"]["id"] for f in json.loads(body)["features"]], ["A-1"])

    def test_page_is_served_from_the_binary_alone(self):
        status, headers, page = self.server.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        for asset in re.findall(rb'(?:src|href)="([^"]+)"', page):
            self.assertTrue(asset.startswith(b"/"), asset)
            self.assertEqual(self.server.request("GET", asset.decode())[0], 200, asset)
        script = self.server.request("GET", "/page.js")[2]
        self.assertNotRegex(script, rb"https?://(?!www\.w3\.org/2000/svg)")

    def test_100_clients_100_requests_each(self):
        text = {case: case + "\n" for case in CASES if case}
        expected = {case: cli("area", "--json", "-", stdin=t).stdout for case, t in text.items()}
        wrong, errors = [], []

        def client(seed):
            rng = random.Random(seed)
            connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=120)
            try:
                for _ in range(100):
                    case = rng.choice(list(text))
                    _, _, body = self.server.post("/api/area", text[case], connection=connection)
                    if body.decode() != expected[case]:
                        wrong.append((case, body))
            except Exception as e:  # pylint: disable=broad-except
                errors.append(repr(e))
            finally:
                connection.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(100)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(wrong, [])


class RegistryTest(unittest.TestCase):
    def test_a_registry_with_a_line_that_is_no_region_stops_the_start(self):
        cases = [  # registry text, words of the message
            (f"A-1\t{SQUARE}\nB-2\t1,4,1,3400000\n", "line 2: "),
            (f"A-1,\"{SQUARE}\"\nB-2,\"{SQUARE}\n", "line 2: a quoted field is not closed"),
            (f"{SQUARE}\n{TWO_POINTS}\n{TWO_POINTS}\n", "line 2: the region has no closed included "
                                                       "block (and 1 more line)"),
        ]
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "registry.txt")
            for text, words in cases:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                run = subprocess.run([QV, "serve", "--port", "0", "--registry", path],
                                     capture_output=True, text=True, timeout=60, check=False)
                self.assertEqual((run.returncode, run.stdout), (2, ""), text)
                self.assertIn(f"the registry {path}: {words}", run.stderr)


class TimeLimitTest(unittest.TestCase):
    def test_lines_not_started_in_time_answer_503(self):
        server = Server("--jobs", "1", "--time-limit", "0.001")
        try:
            status, _, body = server.post("/api/area", (SQUARE + "\n") * 20000)
            self.assertEqual(status, 503)
            self.assertIn("time limit", json.loads(body)["error"])
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
