"""Coordinate checks, planar and great-circle bearings, route vectors, anchor distances, radial-basis
features and local frames, checked against the formulas written out here."""
import math

import pytest

import vantrel

NAN = float("nan")
INF = float("inf")


def close(a, b, tol=1e-12):
    if a is None or b is None:
        return a is b
    return len(a) == len(b) and all(math.isclose(x, y, rel_tol=tol, abs_tol=tol) for x, y in zip(a, b))


def compass(bearing_degrees):
    """(east, north) of a bearing measured clockwise from north."""
    b = math.radians(bearing_degrees)
    return (math.sin(b), math.cos(b))


def great_circle_bearing(lat1, lng1, lat2, lng2):
    """The forward azimuth by the usual atan2 form."""
    p1, p2, dl = math.radians(lat1), math.radians(lat2), math.radians(lng2 - lng1)
    theta = math.atan2(math.sin(dl) * math.cos(p2),
                       math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl))
    return (math.sin(theta), math.cos(theta))


# ---- one pair ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "destination, expected",
    [((1, 0), (1.0, 0.0)), ((0, 1), (0.0, 1.0)), ((-1, 0), (-1.0, 0.0)), ((0, -2), (0.0, -1.0)),
     ((3, 4), (0.6, 0.8)), ((1, 1), compass(45)), ((-1, 1), compass(-45))],
)
def test_planar_bearing(destination, expected):
    assert close(vantrel.geo_clockwise_bearing_unit_vector_value(0, 0, *destination), expected)


@pytest.mark.parametrize(
    "pair",
    [(0, 0, 0, 0), (2.5, -1, 2.5, -1), (0, 0, INF, 0), (0, 0, NAN, 1), (INF, 0, INF, 0), (0, 0, 1e300, 1e300)],
)
def test_planar_bearing_without_direction(pair):
    assert vantrel.geo_clockwise_bearing_unit_vector_value(*pair) is None


@pytest.mark.parametrize(
    "pair",
    [(0, 0, 0, 10), (0, 0, 10, 0), (51.5, -0.12, 40.7, -74.0), (-33.9, 151.2, 35.7, 139.7), (10, 20, -10, 20),
     (0, 179, 0, -179)],
)
def test_great_circle_bearing(pair):
    expected = great_circle_bearing(*pair)
    assert close(vantrel.geo_initial_bearing_unit_vector_latlng_value(*pair), expected, 1e-12)


def test_great_circle_bearing_cardinal_and_degenerate():
    assert close(vantrel.geo_initial_bearing_unit_vector_latlng_value(0, 0, 0, 10), (1.0, 0.0))
    assert close(vantrel.geo_initial_bearing_unit_vector_latlng_value(0, 0, 10, 0), (0.0, 1.0))
    assert vantrel.geo_initial_bearing_unit_vector_latlng_value(12, 34, 12, 34) is None
    assert vantrel.geo_initial_bearing_unit_vector_latlng_value(NAN, 0, 1, 1) is None
    assert vantrel.geo_initial_bearing_unit_vector_latlng_value(0, 0, INF, 1) is None


def test_route_feature_vector():
    assert vantrel.geo_route_feature_vector_value(0, 0, 3, 4) == (1.5, 2.0, 5.0, 0.6, 0.8)
    assert close(vantrel.geo_route_feature_vector_value(-1, 2, 5, -6),
                 (2.0, -2.0, 10.0, 0.6, -0.8))
    assert vantrel.geo_route_feature_vector_value(1, 1, 1, 1) is None
    assert vantrel.geo_route_feature_vector_value(0, 0, NAN, 0) is None


def test_normalize_coordinate():
    assert vantrel.geo_normalize_coordinate_value(1e300, "lat") == 1e300
    assert vantrel.geo_normalize_coordinate_value(200, "lng") == 200.0
    for value in (NAN, INF, -INF):
        with pytest.raises(ValueError) as info:
            vantrel.geo_normalize_coordinate_value(value, "lat")
        assert str(info.value) == "invalid input: lat must be a finite coordinate"
    with pytest.raises(TypeError, match="^argument 'value': "):
        vantrel.geo_normalize_coordinate_value("1", "lat")


# ---- rows --------------------------------------------------------------------------------------

def test_route_and_bearing_rows():
    origins, destinations = [(0, 0), (1, 1), (2, -1)], [(3, 4), (1, 1), (-1, 3)]
    rows = vantrel.geo_route_feature_rows_value(origins, destinations)
    assert rows[:2] == [(1.5, 2.0, 5.0, 0.6, 0.8), None]
    assert close(rows[2], vantrel.geo_route_feature_vector_value(2, -1, -1, 3))
    bearings = vantrel.geo_clockwise_bearing_unit_vector_rows_value(origins, destinations, "cpu")
    assert bearings == [(0.6, 0.8), None, rows[2][3:]]
    assert vantrel.geo_route_feature_rows_value([], []) == []


def test_great_circle_rows_match_the_one_pair_function():
    origins = [(0.0, 0.0), (51.5, -0.12), (5.0, 5.0), (-33.9, 151.2)]
    destinations = [(0.0, 10.0), (40.7, -74.0), (5.0, 5.0), (35.7, 139.7)]
    rows = vantrel.geo_initial_bearing_unit_vector_rows_latlng_value(origins, destinations)
    assert rows == [vantrel.geo_initial_bearing_unit_vector_latlng_value(*o, *d)
                    for o, d in zip(origins, destinations)]
    assert rows[2] is None


@pytest.mark.parametrize(
    "function",
    [vantrel.geo_route_feature_rows_value, vantrel.geo_clockwise_bearing_unit_vector_rows_value,
     vantrel.geo_initial_bearing_unit_vector_rows_latlng_value],
)
def test_rows_refusals(function):
    with pytest.raises(ValueError, match="^origins and destinations must have the same number of rows$"):
        function([(0, 0)], [(1, 1), (2, 2)])
    # A NaN is an error here, although the one-pair function answers None for it.
    with pytest.raises(ValueError, match="^origins and destinations must be finite$"):
        function([(0, 0), (NAN, 1)], [(1, 1), (2, 2)])
    # The backend is resolved before any row work, even for no rows.
    with pytest.raises(ValueError, match="^unknown compute backend"):
        function([], [], "warp-drive")
    with pytest.raises(TypeError, match="^argument 'origins': "):
        function([[0, 0]], [(1, 1)])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        function([(0, 0)], [(1, 1, 1)])
    with pytest.raises(TypeError, match="^argument 'backend': "):
        function([], [], None)


# ---- anchors and local frames ------------------------------------------------------------------

def test_anchor_distances_and_rbf_features():
    assert vantrel.geo_radial_anchor_distances_value(0, 0, [(3, 4), (0, 0)]) == [5.0, 0.0]
    assert vantrel.geo_radial_anchor_distances_value(0, 0, [], "not-a-backend") == []
    nan_distance = vantrel.geo_radial_anchor_distances_value(NAN, 0, [(1, 1)])
    assert math.isnan(nan_distance[0])
    assert vantrel.geo_rbf_anchor_features_value(0, 0, [(3, 4)], 5.0) == [math.exp(-0.5)] == [0.6065306597126334]
    anchors = [(1.0, 2.0), (-3.0, 0.5), (0.0, 0.0)]
    features = vantrel.geo_rbf_anchor_features_value(0.5, -1.0, anchors, 2.0)
    assert close(features, [math.exp(-math.dist((0.5, -1.0), a) ** 2 / 8.0) for a in anchors], 1e-14)
    for bad in (0.0, -1.0, NAN, INF):
        with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
            vantrel.geo_rbf_anchor_features_value(0, 0, [], bad)
        with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
            vantrel.geo_rbf_anchor_feature_rows_value([], [], bad)
    with pytest.raises(ValueError, match="^unknown compute backend"):
        vantrel.geo_radial_anchor_distances_value(0, 0, [(1, 1)], "warp-drive")


def test_anchor_rows():
    points, anchors = [(0, 0), (1, 1), (-2, 0.5)], [(3, 4), (0, 0)]
    rows = vantrel.geo_radial_anchor_distance_rows_value(points, anchors)
    assert rows == [vantrel.geo_radial_anchor_distances_value(*p, anchors) for p in points]
    assert close(rows[1], [math.hypot(2, 3), math.sqrt(2)])
    rbf = vantrel.geo_rbf_anchor_feature_rows_value(points, anchors, 1.5)
    assert rbf == [vantrel.geo_rbf_anchor_features_value(*p, anchors, 1.5) for p in points]
    assert vantrel.geo_radial_anchor_distance_rows_value([], anchors) == []
    assert vantrel.geo_radial_anchor_distance_rows_value([(0, 0), (1, 1)], []) == [[], []]
    assert vantrel.geo_rbf_anchor_feature_rows_value([(0, 0), (1, 1)], [], 1.0) == [[], []]
    with pytest.raises(ValueError, match="^points and anchors must be finite$"):
        vantrel.geo_radial_anchor_distance_rows_value([(NAN, 0)], anchors)
    with pytest.raises(ValueError, match="^points and anchors must be finite$"):
        vantrel.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, INF)], 1.0)


def local_frame(point, origin, axis):
    """Coordinates along the unit axis and across it (positive to its left)."""
    length = math.hypot(*axis)
    ue, un = axis[0] / length, axis[1] / length
    gx, gy = point[0] - origin[0], point[1] - origin[1]
    return (ue * gx + un * gy, ue * gy - un * gx)


def test_local_frame():
    assert vantrel.geo_local_frame_features_value(1, 1, 0, 0, 1, 0) == (1.0, 1.0)
    assert vantrel.geo_local_frame_features_value(1, 1, 0, 0, 0, 2) == (1.0, -1.0)
    assert vantrel.geo_local_frame_features_value(1, 1, 0, 0, 0, 0) is None
    assert vantrel.geo_local_frame_features_value(1, 1, 0, 0, INF, 1) is None
    along, across = vantrel.geo_local_frame_features_value(NAN, 1, 0, 0, 1, 0)
    assert math.isnan(along) and math.isnan(across)
    points, origin, axis = [(1, 1), (-2, 3.5), (0.25, -4)], (0.5, -1.0), (3.0, -4.0)
    rows = vantrel.geo_local_frame_feature_rows_value(points, origin, axis)
    assert all(close(r, local_frame(p, origin, axis), 1e-14) for r, p in zip(rows, points))
    assert rows == [vantrel.geo_local_frame_features_value(*p, *origin, *axis) for p in points]
    assert vantrel.geo_local_frame_feature_rows_value([], origin, axis) == []


@pytest.mark.parametrize(
    "points, origin, axis, message",
    [
        ([(1, 1)], (0, 0), (0, 0), "axis must have finite nonzero length"),
        ([], (0, 0), (INF, 0), "axis must have finite nonzero length"),
        ([(1, 1)], (NAN, 0), (1, 0), "points, origin, and axis must be finite"),
        ([(1, NAN)], (0, 0), (1, 0), "points, origin, and axis must be finite"),
    ],
)
def test_local_frame_rows_refusals(points, origin, axis, message):
    with pytest.raises(ValueError) as info:
        vantrel.geo_local_frame_feature_rows_value(points, origin, axis)
    assert str(info.value) == message


def test_point_argument_shapes():
    with pytest.raises(TypeError, match="^argument 'origin': "):
        vantrel.geo_local_frame_feature_rows_value([], [0, 0], (1, 0))
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 1$"):
        vantrel.geo_local_frame_feature_rows_value([], (0, 0), (1,))
    with pytest.raises(TypeError, match="^argument 'anchors': "):
        vantrel.geo_radial_anchor_distances_value(0, 0, [[1, 1]])
    with pytest.raises(TypeError, match="^argument 'anchors': "):
        vantrel.geo_radial_anchor_distances_value(0, 0, [("a", 1)])
    with pytest.raises(TypeError, match="^argument 'points': "):
        vantrel.geo_radial_anchor_distance_rows_value("ab", [])
