// The robot in 3D: a three.js scene with ground, grid and an orbit camera,
// the robot parsed from its URDF, and a translucent ghost of the links that
// lag, at their measured angles. Z is up, as in the URDF.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import URDFLoader from 'urdf-loader';

import { GroundPath } from './ground.js';

const DEG = Math.PI / 180;

// A sphere lit from above left, as a "matcap": each point of a shape takes
// the shade of the sphere's point with the same normal. One texture read
// per pixel, much cheaper than lighting for software renderers.
let matcap = null;
function litSphere() {
  if (matcap) return matcap;
  const size = 128;
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const g = canvas.getContext('2d');
  const light = g.createRadialGradient(size * 0.38, size * 0.32, 2, size / 2, size / 2, size * 0.62);
  light.addColorStop(0, '#ffffff');
  light.addColorStop(0.55, '#c8c8c8');
  light.addColorStop(1, '#6e6e6e');
  g.fillStyle = light;
  g.fillRect(0, 0, size, size);
  matcap = new THREE.CanvasTexture(canvas);
  matcap.colorSpace = THREE.SRGBColorSpace;
  return matcap;
}

function parseRobot(urdfText) {
  const loader = new URDFLoader();
  loader.parseVisual = true;
  loader.parseCollision = false;
  const robot = loader.parse(urdfText);
  robot.traverse((o) => {
    if (o.isMesh && o.material) {
      const material = new THREE.MeshMatcapMaterial({ color: o.material.color, matcap: litSphere() });
      o.material.dispose();
      o.material = material;
    }
  });
  // The view shows what was commanded, also beyond the model's ranges.
  for (const joint of Object.values(robot.joints)) joint.ignoreLimits = true;
  // The root link's own shapes are the physics ground; the scene has its own.
  for (const child of robot.children) {
    if (child.isURDFVisual) child.visible = false;
  }
  return robot;
}

function floatingJoint(robot) {
  return Object.values(robot.joints).find((j) => j.jointType === 'floating') || null;
}

// Lowest world height of each leg below its first joint; the four feet.
export function footHeights(robot) {
  robot.updateMatrixWorld(true);
  const heights = [];
  const box = new THREE.Box3();
  for (let leg = 1; leg <= 4; ++leg) {
    const joint = robot.joints[`leg${leg}-j1`];
    if (!joint) continue;
    box.setFromObject(joint, true);
    heights.push(box.min.z);
  }
  return heights;
}

// Whether WebGL is drawn by the processor (SwiftShader and the like).
function softwareRenderer() {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return true;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return /swiftshader|llvmpipe|software/i.test(renderer);
}

// The ground with a grid of 10 cm and 1 m lines, fading out with distance,
// drawn by one shader: line primitives cost software renderers far more.
function groundWithGrid() {
  const material = new THREE.ShaderMaterial({
    uniforms: {
      ground: { value: new THREE.Color(0xdde1e6) },
      minor: { value: new THREE.Color(0xc3c9d0) },
      major: { value: new THREE.Color(0x808a94) },
    },
    vertexShader: `
      varying vec2 place;
      void main() {
        vec4 world = modelMatrix * vec4(position, 1.0);
        place = world.xy;
        gl_Position = projectionMatrix * viewMatrix * world;
      }`,
    fragmentShader: `
      uniform vec3 ground;
      uniform vec3 minor;
      uniform vec3 major;
      varying vec2 place;
      float grid(float step) {
        vec2 p = place / step;
        vec2 d = abs(fract(p - 0.5) - 0.5) / fwidth(p);
        return 1.0 - min(min(d.x, d.y), 1.0);
      }
      void main() {
        float near = 1.0 - smoothstep(1.0, 3.0, length(place));
        vec3 colour = mix(ground, minor, grid(0.1) * near);
        gl_FragColor = vec4(mix(colour, major, grid(1.0) * near), 1.0);
        #include <colorspace_fragment>
      }`,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(20, 20), material);
  mesh.name = 'ground';
  return mesh;
}

export class RobotScene {
  constructor(canvas, urdfText) {
    this.canvas = canvas;
    // A renderer on the processor pays for every pixel: it draws without
    // antialiasing and at three quarters of the resolution, for a smooth
    // playback rather than a sharp one.
    const software = softwareRenderer();
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: !software });
    this.renderer.setPixelRatio(software ? 0.75 : Math.min(window.devicePixelRatio || 1, 2));
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xeef1f4);

    // No lights: the robot's shading comes with its material.
    this.scene.add(groundWithGrid());

    this.robot = parseRobot(urdfText);
    this.scene.add(this.robot);
    this.ghost = parseRobot(urdfText);
    const ghostMaterial = new THREE.MeshMatcapMaterial({
      color: 0xff7a1a, matcap: litSphere(), transparent: true, opacity: 0.35, depthWrite: false,
    });
    this.ghostShapes = [];
    this.ghost.traverse((o) => {
      if (!o.isMesh) return;
      o.material = ghostMaterial;
      this.ghostShapes.push(o);
    });
    // What a lagging joint moves: the shapes of its link and of the links below.
    this.shapesMoved = {};
    for (const joint of Object.values(this.ghost.joints)) {
      const shapes = [];
      joint.traverse((o) => {
        if (o.isMesh) shapes.push(o);
      });
      this.shapesMoved[joint.name] = shapes;
    }
    this.ghost.visible = false;
    this.scene.add(this.ghost);
    this.floating = floatingJoint(this.robot);
    this.ghostFloating = floatingJoint(this.ghost);
    this.jointNames = Object.values(this.robot.joints)
      .filter((j) => j.jointType === 'revolute' || j.jointType === 'continuous')
      .map((j) => j.name);

    // The support polygon and the centre of mass on the ground, coloured by
    // the stability margin.
    this.footing = new THREE.Group();
    this.footing.name = 'footing';
    this.polygon = new THREE.LineLoop(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: 0x2e9d4a }));
    this.centreMark = new THREE.Mesh(new THREE.CircleGeometry(0.006, 20), new THREE.MeshBasicMaterial({ color: 0x2e9d4a }));
    // The ZMP: a ring beside the centre of mass.
    this.zmpMark = new THREE.Mesh(new THREE.RingGeometry(0.004, 0.007, 20), new THREE.MeshBasicMaterial({ color: 0x8e44ad }));
    this.zmpMark.name = 'zmp';
    this.footing.add(this.polygon, this.centreMark, this.zmpMark);
    this.footing.position.z = 0.0005;
    this.footing.visible = false;
    this.scene.add(this.footing);
    // The body's path: fed by the page, drawn up to the frame shown.
    this.path = new GroundPath();
    this.scene.add(this.path.group);

    this.camera = new THREE.PerspectiveCamera(40, 1, 0.01, 100);
    this.camera.up.set(0, 0, 1);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = false;
    this.controls.addEventListener('change', () => this.invalidate());
    this.dirty = true;
    this.drawn = 0;
  }

  // Angles in degrees by joint name; names the model lacks are skipped.
  setAngles(degreesByName, which = this.robot) {
    for (const name in degreesByName) {
      const joint = which.joints[name];
      if (joint) joint.setJointValue(degreesByName[name] * DEG);
    }
    this.invalidate();
  }

  // Places the body in the world: position in metres; roll, pitch, yaw in
  // radians about the world's x, y and z, in that order, as URDF angles go.
  setBodyPose(pose, which = this.robot) {
    const joint = which === this.robot ? this.floating : this.ghostFloating;
    if (!joint) return;
    joint.position.set(pose.x, pose.y, pose.z);
    joint.rotation.set(pose.roll, pose.pitch, pose.yaw, 'ZYX');
    this.invalidate();
  }

  // The height at which the given posture's lowest foot touches the ground.
  standingHeight(degreesByName) {
    if (!this.floating) return 0;
    this.setBodyPose({ x: 0, y: 0, z: 0, roll: 0, pitch: 0, yaw: 0 });
    this.setAngles(degreesByName);
    const heights = footHeights(this.robot);
    return heights.length ? -Math.min(...heights) : 0;
  }

  // Shows the ghost of the links that the named joints move, and only them:
  // not a second robot, which would hide the first wherever nothing lags.
  showGhost(laggingJoints) {
    const key = laggingJoints.join(' ');
    if (key === this.ghostKey) return;
    this.ghostKey = key;
    for (const shape of this.ghostShapes) shape.visible = false;
    for (const name of laggingJoints) {
      for (const shape of this.shapesMoved[name] || []) shape.visible = true;
    }
    this.ghost.visible = laggingJoints.length > 0;
    this.invalidate();
  }

  // Draws the support polygon (x, y corners in metres, on the ground), the
  // ZMP (a purple ring) and the centre of mass's projection: green with a margin of 10 mm or more,
  // orange when thinner, red when the centre lies outside; null hides them.
  setFooting(footing) {
    this.footing.visible = !!footing && footing.polygon.length > 0;
    if (!this.footing.visible) {
      this.invalidate();
      return;
    }
    const colour = !(footing.marginMm >= 0) ? 0xd62828 : footing.marginMm < 10 ? 0xf08c00 : 0x2e9d4a;
    const points = footing.polygon.map(([x, y]) => new THREE.Vector3(x, y, 0));
    this.polygon.geometry.setFromPoints(points);
    this.polygon.material.color.setHex(colour);
    this.centreMark.material.color.setHex(colour);
    this.centreMark.position.set(footing.centre[0], footing.centre[1], 0);
    this.zmpMark.visible = !!footing.zmp;
    if (footing.zmp) this.zmpMark.position.set(footing.zmp[0], footing.zmp[1], 0.0002);
    this.footingColour = colour;
    this.invalidate();
  }

  // Shows the body's path up to robot time t (Infinity: all that came).
  showPathUpTo(t) {
    if (this.path.showUpTo(t)) this.invalidate();
  }

  // Keeps the camera on the body: the point it looks at moves with it, the
  // view's direction and distance stay.
  follow(pose) {
    const offset = this.camera.position.clone().sub(this.controls.target);
    this.controls.target.set(pose.x, pose.y, this.controls.target.z);
    this.camera.position.copy(this.controls.target).add(offset);
    this.controls.update();
    this.invalidate();
  }

  // Frames the robot standing at the given height.
  aimCamera(height) {
    this.robot.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(this.floating || this.robot, true);
    const size = box.getSize(new THREE.Vector3()).length() || 0.5;
    const centre = new THREE.Vector3(0, 0, Math.max(height * 0.6, 0.02));
    // From the front left, where the forelegs of both sides show.
    this.camera.position.set(size * 1.1, size * 1.3, size * 0.6).add(centre);
    this.controls.target.copy(centre);
    this.controls.update();
    this.invalidate();
  }

  invalidate() {
    this.dirty = true;
  }

  resize() {
    const width = this.canvas.clientWidth;
    const height = this.canvas.clientHeight;
    if (width === 0 || height === 0) return;
    const size = this.renderer.getSize(new THREE.Vector2());
    if (size.x === width && size.y === height) return;
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.invalidate();
  }

  // Draws when something changed; returns whether it drew.
  render() {
    this.resize();
    if (!this.dirty) return false;
    this.dirty = false;
    this.renderer.render(this.scene, this.camera);
    ++this.drawn;
    return true;
  }
}
