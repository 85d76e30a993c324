"""The Python module against known cameras: exact synthetic data must give the camera back, the
example problems their ground truth, and bad input a clear error."""

import json
import os

import numpy as np
import pytest

import ccal

EXAMPLES = os.environ.get("CCAL_EXAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                            "examples", "data"))
K_TRUE = np.array([[1000.0, 0.0, 640.0], [0.0, 1010.0, 480.0], [0.0, 0.0, 1.0]])


def rotation(v):
    """Rodrigues: the rotation by |v| about v."""
    v = np.asarray(v, dtype=float)
    angle = np.linalg.norm(v)
    if angle == 0.0:
        return np.eye(3)
    k = v / angle
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(angle) * kx + (1 - np.cos(angle)) * kx @ kx


def rigid(v, t):
    m = np.eye(4)
    m[:3, :3] = rotation(v)
    m[:3, 3] = t
    return m


def plate(rows=9, columns=12, pitch=10.0):
    ys, xs = np.mgrid[0:rows, 0:columns]
    points = np.stack([xs.ravel() * pitch, ys.ravel() * pitch, np.zeros(xs.size)], axis=1)
    return points - [pitch * (columns - 1) / 2, pitch * (rows - 1) / 2, 0]


def project(K, plate_to_camera, points):
    cam = points @ plate_to_camera[:3, :3].T + plate_to_camera[:3, 3]
    uv = cam[:, :2] / cam[:, 2:3]
    return uv @ K[:2, :2].T + K[:2, 2]


# Free-hand views of the plate: plate -> camera poses.
VIEWS = [rigid(v, t) for v, t in [
    ((0.0, 0.0, 0.0), (0, 0, 400)),
    ((0.35, 0.0, 0.1), (10, -5, 420)),
    ((-0.3, 0.2, -0.2), (-15, 10, 380)),
    ((0.1, -0.4, 0.3), (5, 15, 410)),
    ((0.25, 0.3, 1.2), (-10, -10, 430)),
    ((-0.2, -0.25, -0.8), (0, 5, 390)),
]]


def test_one_camera_from_free_hand_views_is_recovered_exactly():
    points = plate()
    images = [project(K_TRUE, pose, points) for pose in VIEWS]
    result = ccal.calibrate_camera(images, points, model="none", image_size=(1280, 960))
    camera = result.cameras[0]
    assert result.kind == "plates" and camera.kind == "perspective" and camera.model == "none"
    np.testing.assert_allclose([camera.fx, camera.fy, camera.cx, camera.cy],
                               [1000.0, 1010.0, 640.0, 480.0], rtol=1e-6)
    assert abs(camera.skew) < 1e-6
    np.testing.assert_allclose(camera.K, K_TRUE, rtol=1e-6, atol=1e-6)
    assert camera.distortion == {}
    assert result.image_size == (1280, 960)
    # The world is the first view's plate: its pose is the camera's.
    np.testing.assert_allclose(camera.pose, VIEWS[0], atol=1e-6)
    # Plate poses: plate -> world = (world -> camera)^-1 (plate -> camera).
    for view, plate_pose in zip(VIEWS, result.plate_poses):
        np.testing.assert_allclose(plate_pose, np.linalg.inv(VIEWS[0]) @ view, atol=1e-6)
    # Residuals per observation, all at the rounding level.
    residuals = result.residuals
    assert len(residuals["error_px"]) == len(VIEWS) * len(points)
    assert residuals["observed"].shape == (len(VIEWS) * len(points), 2)
    assert residuals["pose"][0] == "Z0" and residuals["pose"][-1] == "A4"
    assert residuals["error_px"].max() < 1e-6
    assert result.report["cameras"][0]["rmsPx"] < 1e-6

    # Mapping both ways on arrays.
    world = np.array([[0.0, 0.0, 0.0], [30.0, -20.0, 0.0], [-40.0, 25.0, 15.0]])
    pixels = camera.project(world)
    np.testing.assert_allclose(pixels, project(K_TRUE, VIEWS[0], world), atol=1e-6)
    np.testing.assert_allclose(camera.to_world(pixels[:2]), world[:2], atol=1e-6)
    np.testing.assert_allclose(camera.to_world(pixels[2:], z=15.0), world[2:], atol=1e-6)
    rays = camera.rays(pixels)
    in_camera = world @ VIEWS[0][:3, :3].T + VIEWS[0][:3, 3]
    np.testing.assert_allclose(rays, in_camera / in_camera[:, 2:3], atol=1e-9)


def test_a_rig_and_its_pose_with_known_intrinsics():
    points = plate()
    # Camera 1 sits 100 to the right of camera 0, turned towards it.
    camera1_from_camera0 = rigid((0.0, -0.1, 0.0), (-100.0, 0.0, 10.0))
    views = []
    for k, pose in enumerate(VIEWS):
        observations = [(project(K_TRUE, pose, points), points),
                        (project(K_TRUE, camera1_from_camera0 @ pose, points), points,
                         np.ones(len(points)))]
        views.append({"observations": observations} if k == 0 else
                     {"observations": observations, "arbitrary": True})
    # A pose turned about the world Z axis by 0.5 and raised by 20 (a turntable's second stop).
    turned = np.eye(4)
    turned[:3, :3] = rotation((0.0, 0.0, 0.5))
    turned[:3, 3] = (8.0, -6.0, 20.0)
    pose = VIEWS[0] @ turned
    views.insert(1, {"observations": [(project(K_TRUE, pose, points), points),
                                      (project(K_TRUE, camera1_from_camera0 @ pose, points),
                                       points)],
                     "height": 20.0})
    result = ccal.calibrate_rig(views, model="none")
    assert len(result.cameras) == 2
    relative = result.cameras[1].pose @ np.linalg.inv(result.cameras[0].pose)
    np.testing.assert_allclose(relative, camera1_from_camera0, atol=1e-6)
    # Plate poses: the Z-rotation ones first (the reference, the turned one), then the free ones.
    np.testing.assert_allclose(result.plate_poses[0], np.eye(4), atol=1e-9)
    np.testing.assert_allclose(result.plate_poses[1], turned, atol=1e-6)
    assert len(result.plate_poses) == len(views)

    posed = ccal.estimate_rig_pose(views, result.cameras)
    assert posed.kind == "pose"
    np.testing.assert_allclose(posed.cameras[1].pose, result.cameras[1].pose, atol=1e-6)


@pytest.mark.parametrize("kind", ["plates", "pose", "single", "telecentric", "linescan"])
def test_every_kind_of_the_tool_reproduces_its_example(kind, tmp_path):
    path = os.path.join(EXAMPLES, kind + ".json")
    truth = json.load(open(path))["truth"]
    result = ccal.calibrate(path)
    assert result.kind == kind
    for point in truth["points"]:
        camera = result.cameras[point["camera"]]
        if kind != "linescan":
            pixel = camera.project(np.array([point["world"]]))[0]
            assert np.hypot(*(pixel - point["image"])) < truth["tolerancePx"]
        if point["world"][2] == 0.0:
            world = camera.to_world(np.array([point["image"]]))[0]
            if kind == "linescan":  # the client frame may turn about Z: compare distances
                assert abs(np.hypot(*world[:2]) - np.hypot(*point["world"][:2])) < \
                    truth["toleranceWorld"]
            else:
                assert np.hypot(*(world[:2] - point["world"][:2])) < truth["toleranceWorld"]

    # The result file written and read back maps the same.
    saved = tmp_path / "result.json"
    result.save(str(saved))
    loaded = ccal.load_result(str(saved))
    assert loaded.residuals is None and loaded.report == result.report
    grid = np.array([[100.0, 80.0], [400.0, 300.0]])
    np.testing.assert_allclose(loaded.cameras[0].to_world(grid), result.cameras[0].to_world(grid))


def test_a_problem_dict_with_arrays_and_the_tool_file_forms():
    problem = json.load(open(os.path.join(EXAMPLES, "single.json")))
    c = np.array(problem["correspondences"])
    by_dict = ccal.calibrate({"kind": "single", "model": "radial1", "correspondences": c})
    by_arrays = ccal.calibrate_single(c[:, :2], c[:, 2:5], model="radial1")
    np.testing.assert_allclose(by_dict.cameras[0].K, by_arrays.cameras[0].K)
    assert by_arrays.cameras[0].distortion.keys() == {"k"}
    assert by_arrays.to_dict()["cameras"][0]["pixels"]["fx"] == by_arrays.cameras[0].fx


def test_the_camera_formats(tmp_path):
    points = plate()
    images = [project(K_TRUE, pose, points) for pose in VIEWS]
    camera = ccal.calibrate_camera(images, points, model="radial2-projection",
                                   uniform_scale=True).cameras[0]
    pinhole = camera.to_pinhole(image_size=(1280, 960))
    assert pinhole["exact"] and pinhole["rms_px"] == 0.0
    np.testing.assert_allclose(pinhole["K"], camera.K)
    fitted = ccal.calibrate_camera(images, points, model="radial1").cameras[0].to_pinhole(
        (1280, 960), coefficients=4)
    assert not fitted["exact"] and len(fitted["distortion"]) == 4 and fitted["max_px"] < 1e-3

    # Written as the tool writes it, read back as the same model.
    result = ccal.calibrate_camera(images, points, model="radial2-projection", uniform_scale=True,
                                   image_size=(1280, 960))
    text, fits = result.export("opencv-yaml")
    assert fits[0]["exact"] and text.startswith("%YAML:1.0")
    path = tmp_path / "camera.yaml"
    path.write_text(text)
    model = ccal.read_camera_file(str(path))
    assert model["model"] == "radial2-projection"
    np.testing.assert_allclose(model["params"], list(result.cameras[0].distortion.values()),
                               rtol=1e-12)
    chain, fits = result.export("camera-chain")
    assert chain.startswith("cam0:") and len(fits) == 1
    with pytest.raises(ccal.InputError, match="unknown format"):
        result.export("png")


def test_errors_carry_the_libraries_messages():
    points = plate()
    images = [project(K_TRUE, pose, points) for pose in VIEWS]
    with pytest.raises(ccal.InputError, match=r"views\[0\] camera 0 image points: expected an "
                                              r"array of shape \(N, 2\)"):
        ccal.calibrate_camera([points], points)
    with pytest.raises(ccal.InputError, match="108 image points but 5 plate points"):
        ccal.calibrate_camera([images[0]], points[:5])
    with pytest.raises(ccal.InputError, match="one per view \\(6 views, 2 plate arrays\\)"):
        ccal.calibrate_camera(images, [points, points])
    # A nested list is one plate as well.
    listed = ccal.calibrate_camera(images, points.tolist(), model="none")
    np.testing.assert_allclose(listed.cameras[0].K, K_TRUE, rtol=1e-6, atol=1e-6)
    with pytest.raises(ccal.InputError, match="unknown model \"fisheye\""):
        ccal.calibrate_camera(images, points, model="fisheye")
    with pytest.raises(ValueError, match="not finite"):
        ccal.calibrate_single(np.full((8, 2), np.nan), np.zeros((8, 3)))
    with pytest.raises(ccal.InputError, match="cannot open the file"):
        ccal.load_result("/nonexistent/result.json")
    # A failure of the library itself: its message, as the tool prints it.
    with pytest.raises(ccal.CalibrationError) as failure:
        ccal.calibrate_single(images[0][:5], points[:5] + [0, 0, 1])
    assert str(failure.value) == "correspondences.size() < 6"
    assert isinstance(failure.value, RuntimeError)


def test_the_documented_example_runs(tmp_path, monkeypatch):
    """docs/python.md's example, as it stands."""
    doc = open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")).read()
    code = doc.split("```python\n", 1)[1].split("```", 1)[0]
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(code, "docs/python.md", "exec"), scope)
    camera = scope["camera"]
    np.testing.assert_allclose([camera.fx, camera.fy, camera.cx, camera.cy],
                               [1000, 1000, 640, 480], rtol=1e-6)


def quaternion_pose(pose):
    """A file's {"quaternion", "translation"} as a 4 x 4 matrix."""
    w, x, y, z = np.asarray(pose["quaternion"], float) / np.linalg.norm(pose["quaternion"])
    m = np.eye(4)
    m[:3, :3] = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                 [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                 [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    m[:3, 3] = pose["translation"]
    return m


def test_telecentric_and_line_scan_from_arrays_match_the_files():
    path = os.path.join(EXAMPLES, "telecentric.json")
    problem = json.load(open(path))
    views = []
    for pose in problem["poses"]:
        c = np.array(pose["correspondences"])
        views.append((c[:, :2], c[:, 2:5], quaternion_pose(pose["pose"])))
    from_arrays = ccal.calibrate_telecentric(views)
    assert from_arrays.cameras[0].kind == "telecentric"
    np.testing.assert_allclose(from_arrays.cameras[0].K, ccal.calibrate(path).cameras[0].K,
                               rtol=1e-9, atol=1e-9)

    path = os.path.join(EXAMPLES, "linescan.json")
    problem = json.load(open(path))
    c = np.array(problem["correspondences"])
    from_arrays = ccal.calibrate_line_scan(c[:, :2], c[:, 2:4], distance=400.0)
    from_file = ccal.calibrate(path)
    assert from_arrays.cameras[0].kind == "linescan"
    np.testing.assert_allclose(from_arrays.cameras[0].project(np.array([[10.0, 20.0, 0.0]])),
                               from_file.cameras[0].project(np.array([[10.0, 20.0, 0.0]])),
                               rtol=1e-9)
    with pytest.raises(ccal.InputError, match="plate_to_world: expected a 4 x 4 matrix"):
        ccal.calibrate_telecentric([(views[0][0], views[0][1], np.eye(3))])
