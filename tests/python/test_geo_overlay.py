"""weighted_overlay on GeoJSON-shaped feature collections: zones (closed and unclosed rings, edges
and vertices), the linear score, zone priorities, the distance kernels with a haversine written out
here, half-even rounding, ranking, the configuration echo and every refusal."""
import json
import math

import numpy as np
import pytest

import vantrel


def point(pid, x, y, **properties):
    feature = {"type": "Feature", "id": pid, "geometry": {"type": "Point", "coordinates": [x, y]}}
    if properties:
        feature["properties"] = properties
    return feature


def zone(zid, ring, priority=None):
    feature = {"type": "Feature", "id": zid, "geometry": {"type": "Polygon", "coordinates": [ring]}}
    if priority is not None:
        feature["properties"] = {"priority": priority}
    return feature


def collection(*features, name=None):
    doc = {"type": "FeatureCollection", "features": list(features)}
    if name is not None:
        doc["name"] = name
    return doc


SQUARE = [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]]
ZONES = collection(zone("square", SQUARE, priority=2))


def rows(result):
    return [(f["id"], f["zone_id"], f["boost_score"]) for f in result["features"]]


def haversine_m(lat1, lng1, lat2, lng2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lng2 - lng1) / 2) ** 2
    return 2 * 6371.0 * 1000.0 * math.asin(math.sqrt(h))


def half_even(value, places):
    """The documented rounding: halves within 1e-12 go to the even neighbour, the sign is kept."""
    scale = 10.0**places
    v = value * scale
    a = abs(v)
    f = math.floor(a)
    r = a - f
    m = f + 1 if r > 0.500000000001 else ((f + 1 if f % 2 else f) if r >= 0.499999999999 else f)
    return math.copysign(m, v) / scale


# ---- zones -------------------------------------------------------------------------------------

def test_standard_geojson_points_in_zones():
    points = collection(point("in", 1, 1, a=1.5), point("edge", 4, 2, a=1), point("vertex", 0, 4, a=1),
                        point("other", 6, 1, a=1), name="stores")
    zones = collection(zone("square", SQUARE, 2), zone("east", [[4, 0], [8, 0], [8, 4], [4, 4], [4, 0]]),
                       name="regions")
    result = vantrel.weighted_overlay(points, zones, {"a": 1.0})
    assert list(result) == ["config", "features", "scenario", "schema_version"]
    assert result["scenario"] == "stores_x_regions" and result["schema_version"] == 1
    # The point on the shared edge belongs to the first zone listed.
    assert {f["id"]: f["zone_id"] for f in result["features"]} == {"in": "square", "edge": "square",
                                                                   "vertex": "square", "other": "east"}
    assert rows(result) == [("in", "square", 3.0), ("edge", "square", 2.0), ("vertex", "square", 2.0),
                            ("other", "east", 1.0)]
    assert [f["rank"] for f in result["features"]] == [1, 2, 3, 4]
    assert [list(f) for f in result["features"]] == [["boost_score", "id", "rank", "zone_id"]] * 4


def test_triangle_crossings():
    triangle = collection(zone("t", [[0, 0], [4, 0], [2, 4], [0, 0]]))
    result = vantrel.weighted_overlay(collection(point("p", 2, 1)), triangle, {})
    assert rows(result) == [("p", "t", 0.0)]
    with pytest.raises(ValueError, match=r"^point \(3.5, 3\) does not belong to any zone$"):
        vantrel.weighted_overlay(collection(point("q", 3.5, 3)), triangle, {})


def test_unclosed_ring_is_closed_implicitly():
    ring = [[4, 4], [0, 4], [0, 0], [4, 0]]  # the last edge back to (4, 4) is left out
    zones = collection(zone("open", ring))
    points = collection(point("centre", 2, 2), point("right-edge", 4, 2), point("corner", 4, 4))
    assert rows(vantrel.weighted_overlay(points, zones, {})) == [("centre", "open", 0.0), ("corner", "open", 0.0),
                                                               ("right-edge", "open", 0.0)]
    # The same ring closed gives the same answer.
    closed = collection(zone("open", ring + [ring[0]]))
    assert vantrel.weighted_overlay(points, zones, {}) == vantrel.weighted_overlay(points, closed, {})
    with pytest.raises(ValueError, match=r"^point \(4.5, 2\) does not belong to any zone$"):
        vantrel.weighted_overlay(collection(point("out", 4.5, 2)), zones, {})


def test_boundary_tolerance_reaches_past_the_bounding_box():
    # Within 1e-9 of the right edge but outside the ring's box: still on the boundary.
    near = collection(point("near", 4 + 2e-10, 2), point("below", 2, -2e-10))
    assert rows(vantrel.weighted_overlay(near, ZONES, {})) == [("below", "square", 0.0), ("near", "square", 0.0)]
    with pytest.raises(ValueError, match=r"^point \(4.00001, 2\) does not belong to any zone$"):
        vantrel.weighted_overlay(collection(point("far", 4.00001, 2)), ZONES, {})


def test_holes_ignored_and_priorities():
    with_hole = {"id": "h", "geometry": {"type": "Polygon", "coordinates": [SQUARE, [[1, 1], [3, 1], [3, 3], [1, 1]]]},
                 "properties": {"priority": "high"}}
    result = vantrel.weighted_overlay(collection(point("p", 2, 2, w=3)), collection(with_hole), {"w": 2})
    assert rows(result) == [("p", "h", 6.0)]  # a non-numeric priority is 1.0
    doubled = vantrel.weighted_overlay(collection(point("p", 2, 2, w=3)), ZONES, {"w": 2})
    assert rows(doubled) == [("p", "square", 12.0)]
    plain = vantrel.weighted_overlay(collection(point("p", 2, 2, w=3)), ZONES, {"w": 2},
                                     zone_priority_multiplier=False)
    assert rows(plain) == [("p", "square", 6.0)]


# ---- scores, rounding and order -----------------------------------------------------------------

def test_linear_term_reads_numbers_only():
    points = collection(point("p", 1, 1, a=3, b="x", c=True, d=None, e=[1], extra=100))
    result = vantrel.weighted_overlay(points, ZONES, {"a": 2, "b": 0.5, "c": 4, "d": 1, "e": 1, "missing": 7},
                                      zone_priority_multiplier=False, include_debug=True)
    feature = result["features"][0]
    assert feature["debug"] == {"linear": 6.0, "priority": 1.0, "spatial_term": 0.0}
    assert list(feature) == ["boost_score", "debug", "id", "rank", "zone_id"]
    assert result["config"]["weights"] == {"a": 2, "b": 0.5, "c": 4, "d": 1, "e": 1, "missing": 7}
    assert isinstance(result["config"]["weights"]["a"], int)


@pytest.mark.parametrize(
    "weights, message",
    [({"b": "x", "a": 1}, "weight b must be numeric"), ({"a": True}, "weight a must be numeric"),
     ({"a": None}, "weight a must be numeric"), ([1, 2], "weights must be a JSON object")],
)
def test_weight_refusals(weights, message):
    with pytest.raises(ValueError) as info:
        vantrel.weighted_overlay(collection(point("p", 1, 1)), ZONES, weights)
    assert str(info.value) == message


def test_weights_are_checked_only_while_scoring():
    result = vantrel.weighted_overlay(collection(), ZONES, {"b": "x"})
    assert result["features"] == [] and result["config"]["weights"] == {"b": "x"}


# 1.0000005 scales to 1000000.5000000001, beyond the 1e-12 band, and rounds up; fractions inside
# the band go to the even neighbour whatever side of one half they fall on.
@pytest.mark.parametrize(
    "value, precision, expected",
    [(2.5, 0, 2.0), (3.5, 0, 4.0), (-2.5, 0, -2.0), (-0.3, 0, -0.0), (0.1234565, 6, 0.123456),
     (0.1234575, 6, 0.123458), (1.0000005, 6, 1.000001),
     (0.5 + 1e-13, 0, 0.0), (1.5 - 1e-13, 0, 2.0), (0.5 + 2e-12, 0, 1.0), (2 / 3, 3, 0.667), (12345.6789, 2, 12345.68)],
)
def test_half_even_rounding(value, precision, expected):
    result = vantrel.weighted_overlay(collection(point("p", 1, 1, v=value)), ZONES, {"v": 1},
                                      zone_priority_multiplier=False, precision=precision)
    score = result["features"][0]["boost_score"]
    assert score == expected == half_even(value, precision)
    assert math.copysign(1, score) == math.copysign(1, expected)
    assert result["config"]["rounding"] == {"mode": "half_even", "places": precision}


def test_scores_that_are_not_finite_are_null_and_last():
    points = collection(point("b", 1, 1, v=1), point("a", 1, 1, v=1), point("huge", 1, 1, v=1e300),
                        point("c", 1, 1, v=2), point("a", 2, 2, v=1))
    result = vantrel.weighted_overlay(points, ZONES, {"v": 1e10}, zone_priority_multiplier=False)
    # Equal scores by id in byte order, equal ids in input order; the overflowing score is null.
    assert [(f["id"], f["boost_score"]) for f in result["features"]] == [
        ("c", 2e10), ("a", 1e10), ("a", 1e10), ("b", 1e10), ("huge", None)]
    assert [f["rank"] for f in result["features"]] == [1, 2, 3, 4, 5]
    big = vantrel.weighted_overlay(collection(point("p", 1, 1, v=1)), ZONES, {"v": 1}, precision=400)
    assert big["features"][0]["boost_score"] is None


def test_ids_sort_by_bytes():
    points = collection(*(point(pid, 1, 1) for pid in ["ab", "a", "B", "é", "a\u0000"]))
    result = vantrel.weighted_overlay(points, ZONES, {})
    assert [f["id"] for f in result["features"]] == ["B", "a", "a\u0000", "ab", "é"]


# ---- the distance term -------------------------------------------------------------------------

CITY = collection(zone("city", [[-1, -1], [1, -1], [1, 1], [-1, 1], [-1, -1]], priority=1.5))
ORIGIN = (0.0, 0.0)


@pytest.mark.parametrize("kernel", ["exponential", "gaussian", "bisquare"])
def test_distance_kernels_with_a_fixed_bandwidth(kernel):
    places = [("p", 0.01, 0.02, 4.0), ("q", -0.3, 0.1, 2.0), ("r", 0.2, -0.05, 1.0)]
    points = collection(*(point(pid, x, y, w=w) for pid, x, y, w in places))
    result = vantrel.weighted_overlay(points, CITY, {"w": 1.0}, origin=ORIGIN, kernel=kernel,
                                      bandwidth_meters=20000.0, distance_alpha=0.5, include_debug=True)
    kernels = {"exponential": lambda u: math.exp(-u), "gaussian": lambda u: math.exp(-0.5 * u * u),
               "bisquare": lambda u: (1 - u * u) ** 2 if u < 1 else 0.0}
    expected = {}
    for pid, x, y, w in places:
        u = haversine_m(ORIGIN[1], ORIGIN[0], y, x) / 20000.0
        s = kernels[kernel](u) * 0.5
        expected[pid] = (half_even((1 + s) * (w * 1.5), 6), half_even(s, 6))
    for f in result["features"]:
        assert f["boost_score"] == pytest.approx(expected[f["id"]][0], abs=1.5e-6)
        assert f["debug"]["spatial_term"] == pytest.approx(expected[f["id"]][1], abs=1.5e-6)
        assert f["debug"]["priority"] == 1.5
    assert result["config"]["distance_term"] == {"bandwidth_meters": 20000.0, "distance_alpha": 0.5,
                                                 "enabled": True, "kernel": kernel, "source": "origin"}
    scores = [f["boost_score"] for f in result["features"]]
    assert scores == sorted(scores, reverse=True)


def test_default_bandwidth_is_the_third_nearest_other_point():
    places = [(0.0, 0.0), (0.001, 0.0), (0.0, 0.002), (0.003, 0.003), (0.0, 0.0), (0.01, 0.0)]
    points = collection(*(point(f"p{i}", x, y, w=1.0) for i, (x, y) in enumerate(places)))
    result = vantrel.weighted_overlay(points, CITY, {"w": 1.0}, origin=(0.002, 0.001), kernel="exponential",
                                      distance_alpha=1.0, zone_priority_multiplier=False, include_debug=True)
    terms = {f["id"]: f["debug"]["spatial_term"] for f in result["features"]}
    for i, (x, y) in enumerate(places):
        others = sorted(haversine_m(y, x, oy, ox) for ox, oy in places if (ox, oy) != (x, y))
        bandwidth = max(others[min(3, len(others)) - 1], 1.0)
        u = haversine_m(0.001, 0.002, y, x) / bandwidth
        assert terms[f"p{i}"] == pytest.approx(half_even(math.exp(-u), 6), abs=1.5e-6)
    assert result["config"]["distance_term"]["bandwidth_meters"] is None


def test_lone_point_uses_a_one_metre_bandwidth():
    # Every other point shares its coordinates, so none counts.
    points = collection(point("a", 0.0, 0.0, w=1), point("b", 0.0, 0.0, w=1))
    result = vantrel.weighted_overlay(points, CITY, {"w": 1}, origin=(0.0, 0.000005), kernel="exponential",
                                      distance_alpha=1.0, zone_priority_multiplier=False, include_debug=True)
    u = haversine_m(0.000005, 0.0, 0.0, 0.0) / 1.0
    assert result["features"][0]["debug"]["spatial_term"] == half_even(math.exp(-u), 6)


def test_point_antipodal_to_the_origin_is_half_the_circumference_away():
    # At this pair the haversine terms add up to just above 1 in double precision; the distance is
    # still half the circumference, so the point keeps a finite score.
    lng, lat = -46.70938587002465, 69.51232454868148
    far = (lng + 180.0, -lat)
    zones = collection(zone("far", [[130, -72], [136, -72], [136, -67], [130, -67], [130, -72]]))
    result = vantrel.weighted_overlay(collection(point("p", *far, w=2.0)), zones, {"w": 1.0}, origin=(lng, lat),
                                      kernel="bisquare", bandwidth_meters=1e8, distance_alpha=1.0,
                                      include_debug=True)
    u = math.asin(1.0) * 12742.0 * 1000.0 / 1e8
    s = (1 - u * u) ** 2
    feature = result["features"][0]
    assert feature["debug"]["spatial_term"] == half_even(s, 6)
    assert feature["boost_score"] == half_even((1 + s) * 2.0, 6)


@pytest.mark.parametrize(
    "options, distance_term",
    [
        ({}, None),
        ({"kernel": "gaussian", "origin": (1.0, 2.0), "distance_alpha": 0.0},
         {"bandwidth_meters": None, "distance_alpha": 0.0, "enabled": False, "kernel": "gaussian", "source": "origin"}),
        ({"kernel": "Gaussian"},
         {"bandwidth_meters": None, "distance_alpha": 0.0, "enabled": False, "kernel": "Gaussian", "source": None}),
        ({"distance_alpha": 2.0, "bandwidth_meters": float("inf")},
         {"bandwidth_meters": None, "distance_alpha": 2.0, "enabled": False, "kernel": "none", "source": None}),
        ({"kernel": "bisquare", "bandwidth_meters": -5.0, "distance_alpha": float("nan")},
         {"bandwidth_meters": -5.0, "distance_alpha": None, "enabled": False, "kernel": "bisquare", "source": None}),
        ({"origin": (0.0, 0.0)},
         {"bandwidth_meters": None, "distance_alpha": 0.0, "enabled": False, "kernel": "none", "source": "origin"}),
    ],
)
def test_configuration_echo(options, distance_term):
    result = vantrel.weighted_overlay(collection(point("p", 0, 0)), CITY, {}, **options)
    config = result["config"]
    assert config["algorithm"] == "weighted_overlay" and config["zone_priority_multiplier"] is True
    assert config.get("distance_term") == distance_term
    assert list(config) == sorted(config)


@pytest.mark.parametrize(
    "options, message",
    [
        ({"kernel": "Gaussian"}, "unknown kernel Gaussian"),
        ({"kernel": "gaussian", "bandwidth_meters": 0.0}, "bandwidth_meters must be positive and finite"),
        ({"kernel": "gaussian", "bandwidth_meters": -5.0}, "bandwidth_meters must be positive and finite"),
        ({"kernel": "cubic", "bandwidth_meters": -5.0}, "bandwidth_meters must be positive and finite"),
        ({"kernel": "cubic", "bandwidth_meters": 10.0}, "unknown kernel cubic"),
    ],
)
def test_distance_term_refusals(options, message):
    with pytest.raises(ValueError) as info:
        vantrel.weighted_overlay(collection(point("p", 0, 0)), CITY, {}, origin=(0.0, 0.0), distance_alpha=1.0,
                                 **options)
    assert str(info.value) == message
    # Without points nothing is checked.
    result = vantrel.weighted_overlay(collection(), CITY, {}, origin=(0.0, 0.0), distance_alpha=1.0, **options)
    assert result["features"] == [] and result["config"]["distance_term"]["enabled"] is True


# ---- labels, payloads and refusals --------------------------------------------------------------

@pytest.mark.parametrize(
    "points, zones, scenario",
    [({"features": []}, {"features": []}, "points_x_zones"),
     ({"type": "FeatureCollection", "features": []}, {"name": 5, "type": "Zones", "features": []},
      "FeatureCollection_x_Zones"),
     ({"name": "shops", "type": "FeatureCollection", "features": []}, {"name": "", "features": []}, "shops_x_")],
)
def test_scenario_labels(points, zones, scenario):
    assert vantrel.weighted_overlay(points, zones, {})["scenario"] == scenario


def test_empty_zone_collection_fails_at_the_first_point():
    with pytest.raises(ValueError, match=r"^point \(0.5, 0.0000001\) does not belong to any zone$"):
        vantrel.weighted_overlay(collection(point("p", 0.5, 1e-7)), collection(), {})


def geometry(**fields):
    return {"id": "f", **fields}


POINT_ERRORS = [
    ({"geometry": {"type": "Point", "coordinates": [0, 0]}}, "point features must provide an id"),
    ({"id": 5, "geometry": {"type": "Point", "coordinates": [0, 0]}}, "point features must provide an id"),
    ([1, 2], "point features must provide an id"),
    (geometry(), "point feature f is missing geometry"),
    (geometry(geom={"type": "Point", "coordinates": [0, 0]}), "point feature f is missing geometry"),
    (geometry(geometry=None), "point feature f geometry is missing type"),
    (geometry(geometry={"coordinates": [0, 0]}), "point feature f geometry is missing type"),
    (geometry(geometry={"type": "Polygon", "coordinates": [0, 0]}), "point feature f must use Point geometry"),
    (geometry(geometry={"type": "Point"}), "point feature f is missing coordinates"),
    (geometry(geometry={"type": "Point", "coordinates": {"x": 1}}), "point feature f is missing coordinates"),
    (geometry(geometry={"type": "Point", "coordinates": [1]}), "point feature f must provide [x, y] coordinates"),
    (geometry(geometry={"type": "Point", "coordinates": ["1", 2]}), "point feature f x coordinate must be numeric"),
    (geometry(geometry={"type": "Point", "coordinates": [1, None]}), "point feature f y coordinate must be numeric"),
]


@pytest.mark.parametrize("feature, message", POINT_ERRORS)
def test_point_feature_refusals(feature, message):
    with pytest.raises(ValueError) as info:
        vantrel.weighted_overlay({"features": [point("ok", 1, 1), feature]}, ZONES, {})
    assert str(info.value) == message


ZONE_ERRORS = [
    ({"geometry": {"type": "Polygon", "coordinates": [SQUARE]}}, "zone features must provide an id"),
    (geometry(), "zone feature f is missing geometry"),
    (geometry(geometry={"type": 3}), "zone feature f geometry is missing type"),
    (geometry(geometry={"type": "MultiPolygon", "coordinates": [[SQUARE]]}), "zone feature f must use Polygon geometry"),
    (geometry(geometry={"type": "Polygon", "coordinates": "x"}), "zone feature f is missing polygon coordinates"),
    (geometry(geometry={"type": "Polygon", "coordinates": []}), "zone feature f is missing an outer ring"),
    (geometry(geometry={"type": "Polygon", "coordinates": [5]}), "zone feature f is missing an outer ring"),
    (geometry(geometry={"type": "Polygon", "coordinates": [[[0, 0], 5]]}), "zone feature f ring coordinates must be arrays"),
    (geometry(geometry={"type": "Polygon", "coordinates": [[[0]]]}), "zone feature f ring coordinates must have two values"),
    (geometry(geometry={"type": "Polygon", "coordinates": [[[True, 0]]]}), "zone feature f x coordinate must be numeric"),
    (geometry(geometry={"type": "Polygon", "coordinates": [[[0, "0"]]]}), "zone feature f y coordinate must be numeric"),
    (geometry(geometry={"type": "Polygon", "coordinates": [[]]}), "polygon ring must not be empty"),
]


@pytest.mark.parametrize("feature, message", ZONE_ERRORS)
def test_zone_feature_refusals(feature, message):
    with pytest.raises(ValueError) as info:
        vantrel.weighted_overlay(collection(point("p", 1, 1)), {"features": [zone("ok", SQUARE), feature]}, {})
    assert str(info.value) == message


@pytest.mark.parametrize(
    "points, zones, weights, message",
    [
        ([], ZONES, {}, "points must contain a features array"),
        ({"features": {}}, ZONES, {}, "points must contain a features array"),
        (collection(), {"feature": []}, {}, "zones must contain a features array"),
        # Points are read before zones, zones before the weights.
        ({"features": [{}]}, {"features": [{}]}, [], "point features must provide an id"),
        (collection(), {"features": [{}]}, [], "zone features must provide an id"),
    ],
)
def test_collection_refusals(points, zones, weights, message):
    with pytest.raises(ValueError) as info:
        vantrel.weighted_overlay(points, zones, weights)
    assert str(info.value) == message


@pytest.mark.parametrize("where", ["points", "zones", "weights"])
def test_non_finite_numbers_fail_as_payloads(where):
    args = {"points": collection(point("p", 1, 1)), "zones": ZONES, "weights": {}}
    args[where] = {"features": [], "bad": float("nan")} if where != "weights" else {"w": float("inf")}
    with pytest.raises(ValueError, match=f"^invalid {where} payload: "):
        vantrel.weighted_overlay(**args)


def test_argument_conversions():
    with pytest.raises(TypeError, match="^argument 'origin': "):
        vantrel.weighted_overlay(collection(), ZONES, {}, origin=[0.0, 0.0])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        vantrel.weighted_overlay(collection(), ZONES, {}, origin=(0.0, 0.0, 0.0))
    with pytest.raises(TypeError, match="^argument 'include_debug': "):
        vantrel.weighted_overlay(collection(), ZONES, {}, include_debug=1)
    with pytest.raises(OverflowError):
        vantrel.weighted_overlay(collection(), ZONES, {}, precision=-1)
    with pytest.raises(TypeError, match="^argument 'kernel': "):
        vantrel.weighted_overlay(collection(), ZONES, {}, kernel=None)
    # What json.dumps refuses propagates as it is.
    with pytest.raises(TypeError, match="not JSON serializable"):
        vantrel.weighted_overlay(collection(), ZONES, {"w": object()})
    result = vantrel.weighted_overlay(collection(point("p", 1, 1)), ZONES, {}, zone_priority_multiplier=np.bool_(False),
                                      include_debug=np.bool_(True))
    assert result["config"]["zone_priority_multiplier"] is False and "debug" in result["features"][0]


def test_text_signature():
    assert vantrel.weighted_overlay.__text_signature__ == (
        '(points, zones, weights, origin=None, zone_priority_multiplier=True, kernel="none", '
        'bandwidth_meters=None, distance_alpha=0.0, precision=6, include_debug=False)')
