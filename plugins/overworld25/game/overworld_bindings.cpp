// The overworld's script surface, in the submodule vantle.overworld25:
// the sandbox (Privatiser, Script, GameTime), entities, nodes, maps, the
// camera and the overworld state.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/player_controller.h"
#include "plugins/overworld25/game/sandbox.h"

namespace py = pybind11;

namespace vantle::overworld25 {

namespace {

// Takes a Vector3 as it is, or any Python iterable of numbers. The iterable is read to its end
// before the length is tested, so a tuple of two raises ValueError, while (1, 2, 3, 4) gives (1,
// 2, 3) and the fourth number is dropped.
Vector3 positionFrom(py::handle h) {
  if (py::isinstance<Vector3>(h)) return h.cast<Vector3>();
  std::vector<double> v;
  for (auto x : py::iter(h)) v.push_back(x.cast<double>());
  if (v.size() < 3) throw py::value_error("a position needs 3 numbers");
  return Vector3(v[0], v[1], v[2]);
}

// Scripts may pass a node inside its Privatiser wrapper, so the wrapper comes off before the cast.
// None becomes a null pointer, which callers have to expect; any other type makes the cast raise.
std::shared_ptr<Node> nodeFrom(py::handle h) {
  py::object o = unwrapPrivatised(h);
  if (o.is_none()) return nullptr;
  return o.cast<std::shared_ptr<Node>>();
}

// The same steps as nodeFrom, for entities: unwrap first, then None to null, then a cast that
// raises for a foreign type.
std::shared_ptr<Entity> entityFrom(py::handle h) {
  py::object o = unwrapPrivatised(h);
  if (o.is_none()) return nullptr;
  return o.cast<std::shared_ptr<Entity>>();
}

// No direction has to stay apart from direction 0, which is a real one (DIRECTION_OPPOSITES starts
// there). That is why None gives an empty optional rather than a number.
std::optional<int> directionFrom(py::handle h) {
  if (!h || h.is_none()) return std::nullopt;
  return h.cast<int>();
}

// Eats the keywords it knows out of `kw` and reports what is left over. The dict is changed in
// place, so a binding with keywords of its own, such as `map`, must remove them before calling
// this or they are reported as unknown.
SoundVarOptions soundOptions(py::kwargs& kw) {
  SoundVarOptions o;
  // Gives a null object when the key is absent, which tests false in the `if`s below. Python's
  // None is not null and tests true, so options where None means "not given" check is_none() as
  // well; for `volume` and `speed` a None reaches the cast and raises.
  auto take = [&](const char* k) -> py::object {
    if (!kw.contains(k)) return py::object();
    py::object v = kw[k];
    // Deleting a missing key would set a Python error, hence the contains() test above. `v` holds
    // its own reference, so the value outlives its entry in the dict.
    PyDict_DelItemString(kw.ptr(), k);
    return v;
  };
  if (auto v = take("volume")) o.volume = v.cast<double>();
  if (auto v = take("pan"); v && !v.is_none()) o.pan = v.cast<double>();
  // py::bool_ applies Python's truth test instead of a strict cast, so loop=1 turns looping on and
  // loop=None or loop=0 turns it off. `muted` works the same way.
  if (auto v = take("loop")) o.loop = py::bool_(v);
  if (auto v = take("muted")) o.muted = py::bool_(v);
  if (auto v = take("speed")) o.speed = v.cast<double>();
  if (auto v = take("position"); v && !v.is_none()) o.position = positionFrom(v);
  if (auto v = take("end_callback"); v && !v.is_none()) {
    // The Python callable sits behind a shared_ptr so that copies of the std::function share one
    // reference and copying them never touches a Python reference count. The GIL is taken inside
    // the lambda because the C++ code that ends a sound need not hold it.
    auto ref = std::make_shared<bindings::PyRef>(v);
    o.end_callback = [ref] {
      py::gil_scoped_acquire g;
      ref->obj();
    };
  }
  // Only names that no take() removed are left here. With volume=0.5 and pitch=2 the volume is
  // stored and `pitch` alone is reported.
  for (auto item : kw) G().error("playSoundEffectVar: unknown option", py::str(item.first).cast<std::string>());
  return o;
}

py::object soundToPy(const std::shared_ptr<PlayingSound>& s) { return s ? py::cast(s) : py::object(py::none()); }

py::list nameList(std::initializer_list<const char*> names) {
  py::list l;
  for (const char* n : names) l.append(n);
  return l;
}

// Only an explicit False from the script comes out as False; every other result is None. Python
// callers should therefore compare with `is False`, since None is false in a plain truth test too.
py::object resultToPy(ScriptResult r) { return r == ScriptResult::False ? py::object(py::bool_(false)) : py::none(); }

// Keeps three answers apart: True, False, and None when the optional holds nothing.
py::object optBoolToPy(const std::optional<bool>& b) { return b ? py::object(py::bool_(*b)) : py::none(); }

// The clock object scripts read. It holds the overworld weakly, so a script that keeps its
// GameTime does not keep the overworld and its maps alive.
struct GameTime {
  std::weak_ptr<Overworld> overworld;
};

// Fills the submodule, constants first and then the classes. pybind11 needs a base class
// registered before a class that derives from it, so Camera and CameraState, which are bases here
// but are not bound here, must already be registered when this runs.
void bindOverworld(py::module_& root) {
  py::module_ m = root.def_submodule("overworld25", "The overworld: maps, nodes, entities and the script sandbox.");
  // Enters the submodule in sys.modules under its full dotted name, so that `import
  // vantle.overworld25` finds it there instead of looking for a file.
  py::module_::import("sys").attr("modules")["vantle.overworld25"] = m;

  // Constants are copied by value when the module is built, so assigning to one of them in Python
  // does not reach the C++ side.
  m.attr("SOUTH") = SOUTH;
  m.attr("WEST") = WEST;
  m.attr("NORTH") = NORTH;
  m.attr("EAST") = EAST;
  m.attr("UP") = UP;
  m.attr("DOWN") = DOWN;
  m.attr("FORWARDS") = FORWARDS;
  m.attr("LEFTWARDS") = LEFTWARDS;
  m.attr("RIGHTWARDS") = RIGHTWARDS;
  m.attr("BACKWARDS") = BACKWARDS;
  // The table becomes a dict with integer keys 0 to 3. Looking up a number outside that range
  // raises KeyError in Python.
  py::dict opposites;
  for (int d = 0; d < 4; ++d) opposites[py::int_(d)] = DIRECTION_OPPOSITES[size_t(d)];
  m.attr("DIRECTION_OPPOSITES") = opposites;
  m.attr("DRAW_COLOUR") = DRAW_COLOUR;
  m.attr("DRAW_REFLECTION_MAP") = DRAW_REFLECTION_MAP;
  m.attr("DRAW_OUTLINE") = DRAW_OUTLINE;
  m.attr("SINGLE_FRAME") = SINGLE_FRAME;
  m.attr("CAMERA_DOT_THRESHOLD") = CAMERA_DOT_THRESHOLD;
  // A mode's number is its index in MODE_NAMES: the name at index 2 becomes a module constant with
  // the value 2. Reordering MODE_NAMES therefore changes the numbers scripts see.
  for (int i = 0; i < 8; ++i) m.attr(MODE_NAMES[size_t(i)]) = i;

  // Python can build a wrapper directly with its own rules, where getPrivatised works them out
  // from the object. Equality unwraps the other side first, so a wrapper equals both the bare
  // object and another wrapper of it; the hash is the wrapped object's own, so equal values land
  // on the same dict entry. Both must keep using `obj`, or lookups by wrapper and by object would
  // stop agreeing.
  py::class_<Privatiser>(m, "Privatiser")
      .def(py::init([](py::object obj, py::object private_attrs, py::object attr_whitelist, bool read_callable_only,
                       bool allow_write, py::object read_only_attrs) {
             Privatiser p;
             p.obj = std::move(obj);
             p.private_attrs = nameSetFromPy(private_attrs);
             p.attr_whitelist = nameSetFromPy(attr_whitelist);
             p.read_only_attrs = nameSetFromPy(read_only_attrs);
             p.read_callable_only = read_callable_only;
             p.allow_write = allow_write;
             return p;
           }),
           py::arg("obj"), py::arg("private_attrs") = py::none(), py::arg("attr_whitelist") = py::none(),
           py::arg("read_callable_only") = false, py::arg("allow_write") = false,
           py::arg("read_only_attrs") = py::none())
      // Every name goes through the rules, the wrapper's own (__class__, __dict__) too.
      .def("__getattribute__", [](const Privatiser& p, const std::string& n) { return p.get(n); })
      .def("__setattr__", [](Privatiser& p, const std::string& n, py::object v) { p.set(n, v); })
      .def("__str__", &Privatiser::text)
      .def("__repr__", &Privatiser::text)
      .def("__eq__", [](const Privatiser& p, py::object other) { return p.obj.equal(unwrapPrivatised(other)); })
      .def("__hash__", [](const Privatiser& p) { return py::hash(p.obj); });

  m.def("getPrivatised", [](py::object v) { return getPrivatised(v); });

  // A Python plugin's class inherits this to be wrapped by its own rules;
  // the class or an instance overrides the defaults.
  {
    // The class is made by calling Python's type(), which gives an ordinary Python class that
    // plugins can inherit from and override attribute by attribute. The defaults match those of
    // the Privatiser constructor: no name lists, reads not limited to callables, no writing.
    // `__module__` is set by hand because type() would otherwise take it from whichever Python
    // frame is running.
    py::dict attrs;
    attrs["__module__"] = "vantle.overworld25";
    attrs["__doc__"] = "Objects scripts receive wrapped by the sc_* rules.";
    attrs["is_scriptable"] = true;
    attrs["sc_private_attrs"] = py::none();
    attrs["sc_attr_whitelist"] = py::none();
    attrs["sc_read_callable_only"] = false;
    attrs["sc_allow_write"] = false;
    attrs["sc_read_only_attrs"] = py::none();
    m.attr("Scriptable") = py::module_::import("builtins").attr("type")("Scriptable", py::make_tuple(), attrs);
  }

  // Attributes are answered by `__getattr__`, which Python calls only after normal lookup has
  // failed, so nothing is stored on the object and each read asks for the time again.
  py::class_<GameTime>(m, "GameTime")
      .def(py::init([](py::object ow) {
             GameTime t;
             // With None the weak pointer stays empty, and the reads below fall back to a clock of
             // their own.
             if (!ow.is_none()) t.overworld = ow.cast<std::shared_ptr<Overworld>>();
             return t;
           }),
           py::arg("overworld") = py::none())
      .def("__getattr__", [](const GameTime& t, const std::string& n) -> py::object {
        OverworldClock::Time now;
        // The overworld's gameTime() is preferred because during a minute or hour event it gives
        // the time of that event. If the overworld is gone, or was never given, a temporary clock
        // whose thread is never started answers instead.
        if (auto ow = t.overworld.lock()) now = ow->gameTime();
        else now = OverworldClock().now();
        if (n == "hour") return py::int_(now.hour);
        if (n == "minute") return py::int_(now.minute);
        // An unknown name gives None rather than AttributeError, so `second` reads as None and
        // hasattr() is true for any name.
        return py::none();
      });

  py::class_<Script>(m, "Script")
      .def(py::init<>())
      .def_readwrite("printing", &Script::printing)
      .def("run",
           [](Script& s, py::object ow, const std::string& text, py::object variables, py::kwargs kw) {
             // None is allowed for the overworld and runs the script with a null pointer.
             Overworld* o = ow.is_none() ? nullptr : ow.cast<Overworld*>();
             ScriptNames names;
             // Keywords become extra names for the script, in the order they were passed.
             // Iterating the dict yields borrowed handles, so each value is given a counted
             // reference of its own before it is stored in `names`.
             for (auto item : kw)
               names.emplace_back(py::str(item.first).cast<std::string>(), py::reinterpret_borrow<py::object>(item.second));
             return resultToPy(s.run(o, text, variables, names));
           },
           py::arg("overworld"), py::arg("text"), py::arg("variables") = py::none())
      .def_static("compileCount", &Script::compileCount);

  // dynamic_attr lets Python code hang attributes of its own on an entity; these live with the
  // Python object. Fields bound read-only, such as `node` and `spawned`, cannot be assigned, so a
  // move has to go through setNode or moveToNode, and spawning through spawn and despawn.
  py::class_<Entity, std::shared_ptr<Entity>>(m, "Entity", py::dynamic_attr())
      .def_readwrite("unique", &Entity::unique)
      .def_readwrite("name", &Entity::name)
      .def_readonly("is_player", &Entity::is_player)
      .def_readwrite("blocks_node", &Entity::blocks_node)
      .def_readonly("spawned", &Entity::spawned)
      .def_readwrite("travel_time", &Entity::travel_time)
      .def_readwrite("scripts", &Entity::scripts)
      .def_readonly("sprite_id", &Entity::sprite_id)
      .def_readonly("is_static", &Entity::is_static)
      .def_readwrite("position", &Entity::position)
      .def_readwrite("sprite_options", &Entity::sprite_options)
      .def_property_readonly("node", [](const Entity& e) { return nodeToPy(e.getNode()); })
      .def_property_readonly("previous_node", [](const Entity& e) { return nodeToPy(e.previous_node.lock()); })
      .def_property_readonly("map", [](const Entity& e) { return mapToPy(e.getMap()); })
      .def("spawn", &Entity::spawn)
      .def("despawn", &Entity::despawn)
      .def("setNode", [](Entity& e, py::object n) {
        // A string is a node key and is looked up on the map the entity is on now, so going to
        // another map takes a node object. The string test has to come first, as nodeFrom would
        // fail to cast a string. Without a current map there is nowhere to look, hence the
        // exception.
        if (py::isinstance<py::str>(n)) {
          auto m = e.getMap();
          if (!m) throw UnloadedError("entity " + e.unique + " is on no map");
          e.setNode(m->getNode(n.cast<std::string>()));
        } else {
          e.setNode(nodeFrom(n));
        }
      })
      .def("getNodeKey", &Entity::getNodeKey)
      .def("moveToNode", &Entity::moveToNode)
      .def("setAsPlayer", &Entity::setAsPlayer)
      .def("setPositionAndOrientationFromNode", &Entity::setPositionAndOrientationFromNode)
      .def("runScript",
           [](Entity& e, const std::string& event, py::kwargs kw) {
             ScriptNames names;
             for (auto item : kw)
               names.emplace_back(py::str(item.first).cast<std::string>(), py::reinterpret_borrow<py::object>(item.second));
             return resultToPy(e.runScript(event, names));
           })
      .def("__repr__", &Entity::text);

  py::class_<Node, std::shared_ptr<Node>> node(m, "Node");
  // The sc_* class attributes are the rules for the wrapper scripts get. Nodes allow writing,
  // since scripts change them and attach attributes of their own, but `map` and `key` are listed
  // as read-only because they say which node this is.
  node.attr("is_scriptable") = true;
  node.attr("sc_private_attrs") = py::none();
  node.attr("sc_attr_whitelist") = py::none();
  node.attr("sc_read_callable_only") = false;
  node.attr("sc_allow_write") = true;
  node.attr("sc_read_only_attrs") = nameList({"map", "key"});
  // The getters for `entities` and `vectors` return by value, so Python gets a copy and changing
  // it leaves the node alone. Use addEntity and removeEntity to change who stands here.
  node.def_readonly("key", &Node::key)
      .def_property_readonly("map", [](const Node& n) { return mapToPy(n.getMap()); })
      .def_readwrite("chunk_id", &Node::chunk_id)
      .def_readwrite("position", &Node::position)
      .def_readwrite("neighbour_keys", &Node::neighbour_keys)
      .def_readwrite("is_sloped", &Node::is_sloped)
      .def_readwrite("triggers", &Node::triggers)
      .def_property_readonly("entities", [](const Node& n) { return n.entities; })
      // Unique to {"direction_entered", "time_entered"}; a copy when read, so
      // a change is made by setting the whole table again.
      .def_property(
          "entities_meta",
          [](const Node& n) {
            py::dict d;
            for (const auto& [u, meta] : n.entities_meta) {
              py::dict rec;
              // An entity with no recorded direction gets None under "direction_entered" instead
              // of a missing key, so readers can index the record without testing for it.
              rec["direction_entered"] = meta.direction_entered ? py::object(py::int_(*meta.direction_entered))
                                                                : py::object(py::none());
              rec["time_entered"] = meta.time_entered;
              d[py::str(u)] = rec;
            }
            return d;
          },
          [](Node& n, py::dict d) {
            // The new table is built on the side and moved in at the end, so a value that fails to
            // cast raises with the node's old table still whole. It replaces the old one entirely:
            // entities missing from the given dict lose their record.
            std::map<std::string, Node::EntityMeta> out;
            for (auto [k, v] : d) {
              py::dict rec = py::reinterpret_borrow<py::dict>(v);
              Node::EntityMeta meta;
              // None counts the same as a missing key, because the getter writes None for "no
              // direction". A table that was read, edited and set again therefore comes back with
              // the same meaning. Keys left out keep EntityMeta's defaults.
              if (rec.contains("direction_entered") && !py::object(rec["direction_entered"]).is_none())
                meta.direction_entered = rec["direction_entered"].cast<int>();
              if (rec.contains("time_entered")) meta.time_entered = rec["time_entered"].cast<double>();
              out[py::str(k).cast<std::string>()] = meta;
            }
            n.entities_meta = std::move(out);
          })
      .def_property_readonly("vectors", [](const Node& n) { return n.vectors; })
      .def_readwrite("orientation_matrix", &Node::orientation_matrix)
      .def("chunkVisible", &Node::chunkVisible)
      .def("getNeighbourInDirection", &Node::getNeighbourInDirection)
      .def("getDirectionToNode", [](const Node& n, py::object other) {
        // None as the other node gives None back, which also keeps a null pointer from being
        // dereferenced.
        auto o = nodeFrom(other);
        return o ? n.getDirectionToNode(*o) : std::nullopt;
      })
      .def("addEntity", [](Node& n, py::object e, py::object d) { n.addEntity(entityFrom(e), directionFrom(d)); },
           py::arg("entity"), py::arg("direction") = py::none())
      .def("removeEntity", [](Node& n, py::object e) { n.removeEntity(*entityFrom(e)); })
      .def("spawnSprite",
           [](std::shared_ptr<Node> n, const std::string& sprite_id, py::kwargs kw) {
             // The sprite goes on this node unless a `node` keyword names another one; node=None
             // falls back to this node. The keyword is deleted from the dict because everything
             // left in it is passed on as sprite options.
             std::shared_ptr<Node> at = n;
             if (kw.contains("node")) {
               at = nodeFrom(kw["node"]);
               PyDict_DelItemString(kw.ptr(), "node");
               if (!at) at = n;
             }
             // The map is asked from `at`, not from `n`, so a node on another map gets its sprite
             // created by the map it belongs to.
             return at->getMap()->spawnSprite(at, sprite_id, py::dict(kw));
           })
      .def("runTriggers",
           [](Node& n, const std::string& event, py::object e, py::object d) {
             // The result has three states: True or False when the triggers gave an answer, None
             // when they gave none.
             return optBoolToPy(n.runTriggers(event, entityFrom(e), directionFrom(d)));
           },
           py::arg("event"), py::arg("entity"), py::arg("direction") = py::none())
      .def("onEnter", [](Node& n, py::object e, py::object d) { return n.onEnter(entityFrom(e), directionFrom(d)); },
           py::arg("entity"), py::arg("direction") = py::none())
      .def("onLeave", [](Node& n, py::object e, py::object d) { return n.onLeave(entityFrom(e), directionFrom(d)); },
           py::arg("entity"), py::arg("direction") = py::none())
      .def("onEntering", [](Node& n, py::object e, py::object d) { n.onEntering(entityFrom(e), directionFrom(d)); },
           py::arg("entity"), py::arg("direction") = py::none())
      .def("onLeaving", [](Node& n, py::object e, py::object d) { n.onLeaving(entityFrom(e), directionFrom(d)); },
           py::arg("entity"), py::arg("direction") = py::none())
      .def("onMoveOn", [](Node& n, py::object e) { n.onMoveOn(entityFrom(e)); })
      .def("onMoveOff", [](Node& n, py::object e) { n.onMoveOff(entityFrom(e)); })
      .def("onArrived", [](Node& n, py::object e) { n.onArrived(entityFrom(e)); })
      .def("onLeft", [](Node& n, py::object e) { n.onLeft(entityFrom(e)); })
      .def("onInteract",
           [](Node& n, py::object e, py::object d) { return optBoolToPy(n.onInteract(entityFrom(e), directionFrom(d))); },
           py::arg("entity"), py::arg("direction") = py::none())
      // Attributes scripts add live with the node, not with one script object.
      .def("__getattr__",
           [](Node& n, const std::string& name) -> py::object {
             // Python calls this only when normal lookup fails, so a bound property or method wins
             // over a script attribute of the same name. `script_attrs` is null until the first
             // such attribute is set.
             if (n.script_attrs) {
               py::dict d = n.script_attrs->obj;
               if (d.contains(name)) return d[name.c_str()];
             }
             // This must be an AttributeError: hasattr() and getattr() with a default rely on that
             // type.
             throw py::attribute_error("'Node' object has no attribute '" + name + "'");
           })
      .def("__setattr__",
           [](py::object self, const std::string& name, py::object v) {
             // Names the class already has go to object.__setattr__, so property setters run and
             // read-only properties raise as usual. Using plain setattr on `self` here would come
             // straight back into this function without end.
             if (py::hasattr(py::type::of(self), name.c_str())) {
               py::module_::import("builtins").attr("object").attr("__setattr__")(self, name, v);
               return;
             }
             Node& n = self.cast<Node&>();
             // The dict is made on the first write, so nodes without script attributes carry no
             // Python object.
             if (!n.script_attrs) n.script_attrs = std::make_shared<bindings::PyRef>(py::dict());
             // `d` refers to the same dict that `script_attrs` holds, not to a copy, so the
             // assignment below is kept with the node.
             py::dict d = n.script_attrs->obj;
             d[name.c_str()] = v;
           })
      .def("__str__", &Node::text)
      .def("__repr__", &Node::text);

  py::class_<overworld25::Map, std::shared_ptr<overworld25::Map>> map(m, "Map");
  // Maps are stricter towards scripts than nodes: no writing, and only the listed names can be
  // reached. A method bound below stays out of reach of map scripts until its name is added to
  // this whitelist.
  map.attr("is_scriptable") = true;
  map.attr("sc_private_attrs") = py::none();
  map.attr("sc_read_callable_only") = false;
  map.attr("sc_allow_write") = false;
  map.attr("sc_read_only_attrs") = py::none();
  map.attr("sc_attr_whitelist") =
      nameList({"name", "display_name", "setVariation", "current_variation", "variations", "setPropLight", "getNode",
                "getEntity", "getEntities", "getMapVar", "setMapVar", "deleteMapVar", "playSoundEffectVar"});
  map.def_readonly("id", &overworld25::Map::id)
      .def_readonly("display_name", &overworld25::Map::display_name)
      .def_readonly("current_variation", &overworld25::Map::current_variation)
      .def_readonly("variations", &overworld25::Map::variations)
      .def_readonly("unloaded", &overworld25::Map::unloaded)
      .def_readonly("streaming", &overworld25::Map::streaming)
      .def_property_readonly("position",
                             [](const overworld25::Map& mp) { return Vector3(mp.position[0], mp.position[1], mp.position[2]); })
      .def_property_readonly("rotation", [](const overworld25::Map& mp) { return mp.rotation; })
      .def_property_readonly("nodes",
                             [](const overworld25::Map& mp) {
                               // requireLoaded runs before the nodes are walked. The dict is built
                               // anew at each read: its values are the map's real nodes, but
                               // adding or removing entries does not change the map. Code that
                               // looks up many nodes should keep the dict, or call getNode.
                               mp.requireLoaded();
                               py::dict d;
                               for (const auto& n : mp.nodes) d[n->key.c_str()] = n;
                               return d;
                             })
      .def_property_readonly("map_entities",
                             [](const overworld25::Map& mp) {
                               // Also a fresh dict over shared objects, from the entity's unique
                               // name to the entity.
                               py::dict d;
                               for (const auto& [u, e] : mp.map_entities) d[u.c_str()] = e;
                               return d;
                             })
      .def_property_readonly("linked_maps_to_load",
                             [](const overworld25::Map& mp) {
                               py::list l;
                               for (const auto& lm : mp.linked_maps_to_load)
                                 l.append(py::make_tuple(lm.id, lm.position, lm.rotation));
                               return l;
                             })
      // The walking guitar player of its map, for Python plugins (map scripts
      // see only the whitelist).
      .def_property_readonly("tamberlow",
                             [](const overworld25::Map& mp) -> py::object {
                               // A map without this character raises AttributeError, so to Python
                               // the attribute looks absent and hasattr() can be used to test for
                               // it.
                               auto it = mp.builtin_characters.find("tamberlow");
                               if (it == mp.builtin_characters.end())
                                 throw py::attribute_error("map " + mp.id + " has no attribute tamberlow");
                               return entityToPy(it->second);
                             })
      .def("getNode", &overworld25::Map::getNode)
      .def("getEntity", &overworld25::Map::getEntity)
      .def("getEntities", &overworld25::Map::getEntities, py::arg("name") = py::none())
      .def("getMapVar", &overworld25::Map::getMapVar, py::arg("name"), py::arg("default") = Value())
      .def("setMapVar", &overworld25::Map::setMapVar, py::arg("name"), py::arg("value") = Value(true))
      .def("deleteMapVar", &overworld25::Map::deleteMapVar)
      .def("setVariation", &overworld25::Map::setVariation)
      .def("setPropLight",
           [](overworld25::Map& mp, const std::string& name, bool on, py::object n) {
             // A string picks the overload that takes a node key. Anything else goes through
             // nodeFrom, where the default None becomes a null node.
             if (py::isinstance<py::str>(n)) return mp.setPropLight(name, on, n.cast<std::string>());
             return mp.setPropLight(name, on, nodeFrom(n));
           },
           py::arg("name"), py::arg("on") = true, py::arg("node") = py::none())
      .def("playSoundEffectVar",
           [](overworld25::Map& mp, const std::string& var, py::kwargs kw) {
             // The sound is played against this map unless a `map` keyword names another. A script
             // passes that map in its wrapper, so it is unwrapped first, and None means this map
             // again. The keyword has to be gone before soundOptions sees `kw`, which would report
             // it as unknown.
             overworld25::Map* target = &mp;
             if (kw.contains("map")) {
               py::object t = unwrapPrivatised(kw["map"]);
               PyDict_DelItemString(kw.ptr(), "map");
               target = t.is_none() ? &mp : t.cast<overworld25::Map*>();
             }
             return soundToPy(mp.playSoundEffectVar(var, soundOptions(kw), target));
           })
      .def("stopAllSounds", &overworld25::Map::stopAllSounds)
      .def("execMapScript", &overworld25::Map::execMapScript)
      .def("createSprite",
           [](overworld25::Map& mp, py::object n, const std::string& sprite_id, py::kwargs kw) {
             return mp.createSprite(nodeFrom(n), sprite_id, py::dict(kw));
           })
      .def("spawnSprite",
           [](overworld25::Map& mp, py::object n, const std::string& sprite_id, py::kwargs kw) {
             return mp.spawnSprite(nodeFrom(n), sprite_id, py::dict(kw));
           })
      .def("__repr__", [](const overworld25::Map& mp) { return "<Map " + mp.id + ">"; });

  py::class_<OverworldCamera, Camera, std::shared_ptr<OverworldCamera>> cam(m, "Camera");
  cam.attr("is_scriptable") = true;
  cam.attr("sc_private_attrs") = py::none();
  cam.attr("sc_read_callable_only") = false;
  cam.attr("sc_allow_write") = false;
  {
    // The names a script may reach on its camera. The loop below adds the mode names, so a mode
    // added to MODE_NAMES needs no edit here.
    py::list wl = nameList({"mode", "fov", "default_follow_pitch", "ideal_follow_distance", "following_entity",
                            "follow_distance", "follow_distance_multiplier", "follow_pitch", "follow_from_direction",
                            "follow_yaw_adjustment", "setMode", "lookAt", "follow", "setFollowDirection",
                            "setFollowDistance", "resetFollowDistance", "setFollowYawAdjustment",
                            "resetFollowYawAdjustment", "setFollowPitch", "resetFollowPitch", "setPosition", "setFOV",
                            "toQuaternions", "toQuaternion", "setRotation", "setQuaternion", "setPositionAndRotation",
                            "setPositionAndQuaternion", "getPosition", "getRotation", "getQuaternion",
                            "getPositionAndRotation", "getPositionAndQuaternion", "getFollowPositionAndQuaternion",
                            "createTweenToPositionAndRotation", "startTweenToPositionAndRotation",
                            "createTweenToPositionAndQuaternion", "startTweenToPositionAndQuaternion",
                            "createTweenToFollowModePositionAndQuaternion",
                            "startTweenToFollowModePositionAndQuaternion"});
    py::list ro = nameList({"fov", "ideal_follow_distance", "default_follow_pitch", "follow_yaw_adjustment",
                            "follow_pitch", "follow_distance_multiplier", "following_entity"});
    // Each mode name goes into both lists and becomes a class attribute equal to its index, so a
    // script can take a mode's number from the camera itself and hand it to setMode.
    for (size_t i = 0; i < MODE_NAMES.size(); ++i) {
      wl.append(MODE_NAMES[i]);
      ro.append(MODE_NAMES[i]);
      cam.attr(MODE_NAMES[i]) = int(i);
    }
    cam.attr("sc_attr_whitelist") = wl;
    cam.attr("sc_read_only_attrs") = ro;
  }
  // Fields bound with def_readwrite are stored directly: assigning `mode` or `follow_pitch` from
  // Python does not run setMode or setFollowPitch. Use the methods when their other effects are
  // wanted.
  cam.def_readwrite("mode", &OverworldCamera::mode)
      .def_readonly("default_follow_pitch", &OverworldCamera::default_follow_pitch)
      .def_readwrite("follow_pitch", &OverworldCamera::follow_pitch)
      .def_readwrite("follow_distance_multiplier", &OverworldCamera::follow_distance_multiplier)
      .def_readwrite("follow_from_direction", &OverworldCamera::follow_from_direction)
      .def_readwrite("follow_yaw_adjustment", &OverworldCamera::follow_yaw_adjustment)
      .def_property_readonly("following_entity",
                             [](const OverworldCamera& c) { return entityToPy(c.following_entity.lock()); })
      .def("follow", [](OverworldCamera& c, py::object e) { c.follow(entityFrom(e)); })
      .def("setMode", &OverworldCamera::setMode, py::arg("mode"))
      .def_readonly("ideal_follow_distance", &OverworldCamera::ideal_follow_distance)
      .def_readonly("follow_distance", &OverworldCamera::follow_distance)
      .def_property_readonly("flipped_around", [](const OverworldCamera& c) { return c.flipped_around; })
      .def_readonly("softfollow_end_direction", &OverworldCamera::softfollow_end_direction)
      .def_property_readonly("modes", [](const OverworldCamera& c) { return std::vector<int>(c.modes.begin(), c.modes.end()); })
      .def("setIdealFollowDistance", &OverworldCamera::setIdealFollowDistance)
      .def("setFollowingPosition", &OverworldCamera::setFollowingPosition)
      .def("flip", &OverworldCamera::flip, py::arg("plane_height"), py::arg("back") = false)
      .def("unflip", &OverworldCamera::unflip, py::arg("plane_height"))
      .def("setFollowDistanceExact", &OverworldCamera::setFollowDistanceExact, py::arg("distance"))
      .def("setFollowDistance", &OverworldCamera::setFollowDistance, py::arg("multiplier") = 1.0)
      .def("resetFollowDistance", &OverworldCamera::resetFollowDistance)
      .def("setFollowDirection", &OverworldCamera::setFollowDirection, py::arg("direction"),
           py::arg("reset_yaw_adjust") = true)
      .def("setFollowYawAdjustment", &OverworldCamera::setFollowYawAdjustment, py::arg("degrees"))
      .def("resetFollowYawAdjustment", &OverworldCamera::resetFollowYawAdjustment)
      .def("setFollowPitch", &OverworldCamera::setFollowPitch, py::arg("degrees"))
      .def("resetFollowPitch", &OverworldCamera::resetFollowPitch)
      .def("setFOV", &OverworldCamera::setFOV, py::arg("degrees"))
      .def("playerStartedTravel", &OverworldCamera::playerStartedTravel)
      .def("playerFinishedTravel", &OverworldCamera::playerFinishedTravel);
  {
    // Both dicts are keyed by mode number. The camera class and the module share the same two dict
    // objects, so a change made through one shows in the other.
    py::dict explanations;
    for (size_t i = 0; i < MODE_EXPLANATIONS.size(); ++i) explanations[py::int_(i)] = MODE_EXPLANATIONS[i];
    py::dict names;
    for (size_t i = 0; i < MODE_NAMES.size(); ++i) names[py::int_(i)] = MODE_NAMES[i];
    cam.attr("MODE_NAMES") = names;
    cam.attr("MODE_EXPLANATIONS") = explanations;
    m.attr("MODE_NAMES") = names;
    m.attr("MODE_EXPLANATIONS") = explanations;
    for (size_t i = 0; i < MODE_NAMES.size(); ++i) m.attr(MODE_NAMES[i]) = int(i);
  }

  // Python knows the base class under the name PlayerController, so any controller set on the
  // overworld can be handed out. What only the C++ PlayerController has is found by dynamic_cast
  // in the lambdas below, and other controllers get a neutral answer instead of an error.
  py::class_<PlayerControllerBase, std::shared_ptr<PlayerControllerBase>>(m, "PlayerController")
      .def_readonly("controls_locked", &PlayerControllerBase::controls_locked)
      .def("wantsToTravel", &PlayerControllerBase::wantsToTravel)
      .def("clearDirectionKeys", &PlayerControllerBase::clearDirectionKeys)
      .def("takingInput",
           [](const PlayerControllerBase& c) {
             // A controller of another kind counts as not taking input.
             auto* pc = dynamic_cast<const PlayerController*>(&c);
             return pc && pc->takingInput();
           })
      .def_property_readonly("direction_keys",
                             [](const PlayerControllerBase& c) {
                               auto* pc = dynamic_cast<const PlayerController*>(&c);
                               return pc ? pc->direction_keys : std::vector<int>{};
                             })
      .def_property_readonly("last_move",
                             [](const PlayerControllerBase& c) -> py::object {
                               auto* pc = dynamic_cast<const PlayerController*>(&c);
                               // With no move yet, or another kind of controller, the result is an
                               // empty list; otherwise it is a tuple of two. Python code can test
                               // its truth before unpacking it.
                               if (!pc || !pc->last_move) return py::list();
                               return py::make_tuple(pc->last_move->first, pc->last_move->second);
                             })
      .def("calcWorldDirection",
           [](const PlayerControllerBase& c, int relative) -> py::object {
             auto* pc = dynamic_cast<const PlayerController*>(&c);
             // None here means that the controller cannot convert directions at all; it is not a
             // direction.
             if (!pc) return py::none();
             return py::int_(pc->calcWorldDirection(relative));
           },
           py::arg("relative"));

  // CameraState is not Overworld's first base: without this, pybind11 would
  // hand the async and camera methods an unadjusted pointer.
  py::class_<Overworld, CameraState, std::shared_ptr<Overworld>>(m, "Overworld", py::multiple_inheritance())
      .def_readonly("current_map", &Overworld::current_map)
      .def_readonly("frame_id", &Overworld::frame_id)
      .def_readwrite("editor", &Overworld::editor)
      .def_readonly("allow_camera_controls", &Overworld::allow_camera_controls)
      .def_readonly("PROJECT_SETTINGS", &Overworld::PROJECT_SETTINGS)
      .def_property_readonly("player", [](const Overworld& o) { return entityToPy(o.player); })
      .def_property_readonly("camera", [](const Overworld& o) { return o.camera; })
      .def_property_readonly("player_controller", [](const Overworld& o) { return o.player_controller; })
      .def_property_readonly("window_size", [](const Overworld& o) { return o.window_size; })
      .def_property_readonly("maps",
                             [](const Overworld& o) {
                               // Python dicts keep insertion order, so iterating this gives the
                               // maps in load order like the C++ vector. It is a snapshot: maps
                               // loaded later do not appear in a dict already taken.
                               py::dict d;
                               for (const auto& [k, mp] : o.maps) d[k.c_str()] = mp;
                               return d;
                             })
      .def("getMap", &Overworld::getMap)
      .def("warpToMap",
           [](Overworld& o, std::optional<std::string> map_id, std::optional<std::string> node_key, bool force_reload,
              py::object then) {
             // `then` holds what should follow the warp. None becomes an empty AsyncValue, the
             // same as the C++ default.
             o.warpToMap(map_id, node_key, force_reload,
                         then.is_none() ? async::AsyncValue() : bindings::followUpsFromPy(then));
           },
           py::arg("map_id") = py::none(), py::arg("node_key") = py::none(), py::arg("force_reload") = false,
           py::arg("then") = py::none())
      .def("playSoundEffectVar",
           [](Overworld& o, const std::string& var, py::kwargs kw) {
             // Scripts may call this with the keywords they use on a map. The overworld has no use
             // for `map`, so it is dropped here before soundOptions would report it as unknown.
             if (kw.contains("map")) PyDict_DelItemString(kw.ptr(), "map");
             return soundToPy(o.playSoundEffectVar(var, soundOptions(kw)));
           })
      .def("playSoundEffectPreset",
           [](Overworld& o, const std::string& name, py::kwargs kw) {
             return soundToPy(o.playSoundEffectPreset(name, soundOptions(kw)));
           })
      .def("playSoundPreset",
           [](Overworld& o, const std::string& name, py::kwargs kw) {
             // A second name for playSoundEffectPreset, with the same arguments and result.
             return soundToPy(o.playSoundEffectPreset(name, soundOptions(kw)));
           })
      .def("stopPlayingSound",
           [](Overworld& o, py::object s) {
             // None is accepted and ignored, so the result of a play call can be passed on without
             // testing whether a sound started.
             if (!s.is_none()) o.stopPlayingSound(s.cast<std::shared_ptr<PlayingSound>>());
           })
      .def("getPlayingSoundVar", [](Overworld& o, const std::string& v) { return soundToPy(o.getPlayingSoundVar(v)); })
      .def("playMusicVar",
           [](Overworld& o, const std::string& var, std::string player, std::optional<std::string> start_section,
              std::optional<double> volume, std::optional<bool> muted, std::optional<double> pan, py::object end_callback) {
             // Only what was given is filled in: an empty `volume` or `pan` stays different from
             // 0.0, so playMusicVar can tell "not set" from silence. The parameters are named one
             // by one in this binding, so a misspelt keyword raises TypeError, unlike the sound
             // effect calls.
             Overworld::MusicVarOptions mo;
             mo.player = std::move(player);
             mo.start_section = std::move(start_section);
             mo.volume = volume;
             mo.muted = muted;
             mo.pan = pan;
             if (!end_callback.is_none()) {
               // Held as in soundOptions: one shared reference to the callable, with the GIL taken
               // before it is called.
               auto ref = std::make_shared<bindings::PyRef>(end_callback);
               mo.end_callback = [ref] {
                 py::gil_scoped_acquire g;
                 ref->obj();
               };
             }
             return soundToPy(o.playMusicVar(var, mo));
           },
           py::arg("var"), py::arg("player") = "music", py::arg("start_section") = py::none(),
           py::arg("volume") = py::none(), py::arg("muted") = py::none(), py::arg("pan") = py::none(),
           py::arg("end_callback") = py::none())
      .def("minute", [](Overworld& o, int hour, int minute) { o.minute({hour, minute, 0}); })
      .def("update", &Overworld::update)
      .def("draw", &Overworld::draw)
      .def("refreshFramebuffers", &Overworld::refreshFramebuffers);
}

// The constructor of this static object runs when the library is loaded and hands over
// bindOverworld. That function is local to this source, so this pointer is how the rest of the
// program gets to it; without the object the submodule would not exist.
bindings::Registrar overworldRegistrar("overworld25", 70, &bindOverworld);

}  // namespace

}  // namespace vantle::overworld25
