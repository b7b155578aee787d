// Script surface of characters: travel, paths, hops, emotes, speech bubbles,
// controls and screen positions on vantle.overworld25.Entity, and the
// picture side on vantle.overworld25.Sprite. Entities reach scripts
// unwrapped, with everything here.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <set>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/ui2d/components/speech_bubble.h"
#include "plugins/ui2d/components/ui.h"

namespace py = pybind11;

namespace vantle::overworld25 {

namespace {

using bindings::asyncFromPy;
using bindings::asyncToPy;
using bindings::followUpsFromPy;

// Python's bool is a subclass of int; without the second test True would pass as direction 1,
// WEST.
bool isWhole(py::handle h) { return py::isinstance<py::int_>(h) && !py::isinstance<py::bool_>(h); }

std::string stepRepr(py::handle h) { return py::repr(h).cast<std::string>(); }

// A script's path step: a direction, [direction], [direction, count],
// ["wait", seconds] or an async item.
PathStep stepFromPy(py::handle h, size_t index, const Entity& e) {
  // Builds the error instead of throwing it, so that the throw stays visible at each place of use.
  // Steps are counted from 1 in the message: index 0 is reported as step 1.
  auto bad = [&](const std::string& why) {
    return std::invalid_argument("path of entity " + e.unique + ": step " + std::to_string(index + 1) + ", " +
                                 stepRepr(h) + ", " + why);
  };
  // Shared by the three forms that carry a direction. The type test comes first, so the casts to
  // int run on real integers alone.
  auto direction = [&](py::handle d) {
    if (!isWhole(d) || d.cast<int>() < 0 || d.cast<int>() > 3)
      throw bad("names no direction (SOUTH 0, WEST 1, NORTH 2, EAST 3)");
    return d.cast<int>();
  };
  PathStep s;
  // A bare direction, such as 3 for EAST, sets no count and keeps the default of PathStep.
  if (isWhole(h)) {
    s.direction = direction(h);
    return s;
  }
  // Sequences are taken apart here, before asyncFromPy gets a chance, so a list or tuple is read
  // as a step or refused and does not become an async value.
  if (py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h)) {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
    if (seq.size() == 1) {
      s.direction = direction(seq[0]);
      return s;
    }
    // A string in first place is tested before the [direction, count] form; ["wait", 1.5] waits a
    // second and a half, while another word is refused with its own message.
    if (seq.size() == 2 && py::isinstance<py::str>(seq[0])) {
      if (seq[0].cast<std::string>() != "wait") throw bad("is not a step (only \"wait\" is known)");
      if (!py::isinstance<py::float_>(seq[1]) && !isWhole(seq[1])) throw bad("needs a number of seconds");
      s.kind = PathStep::WAIT;
      s.seconds = seq[1].cast<double>();
      if (s.seconds < 0) throw bad("waits less than no time");
      return s;
    }
    // [2, 3] becomes direction 2, NORTH, with a count of 3. A count of 0 is accepted.
    if (seq.size() == 2) {
      s.direction = direction(seq[0]);
      if (!isWhole(seq[1]) || seq[1].cast<int>() < 0) throw bad("needs a count of 0 or more steps");
      s.count = seq[1].cast<int>();
      return s;
    }
    throw bad("is not a step (a direction, [direction, count] or [\"wait\", seconds])");
  }
  async::AsyncValue v = asyncFromPy(h);
  // The conversion may yield other kinds of value; just items, late calls and queues become a
  // step, and the rest falls through to the error.
  if (v.is<async::ItemPtr>() || v.is<async::LateCallPtr>() || v.is<async::QueuePtr>()) {
    s.kind = PathStep::ITEM;
    s.item = v;
    return s;
  }
  throw bad("is not a step (a direction 0 to 3, [direction, count], [\"wait\", seconds] or an async item)");
}

// Converts a whole path before handing it back, so one bad step fails the lot. A bare int is a
// path of one step. Other input is iterated at the top level, which makes (1, 3) two steps, west
// then east; three steps west has to be written [[1, 3]].
std::vector<PathStep> stepsFromPy(py::handle steps, const Entity& e) {
  std::vector<PathStep> out;
  if (isWhole(steps)) return {stepFromPy(steps, 0, e)};
  size_t i = 0;
  for (auto s : py::iter(steps)) out.push_back(stepFromPy(s, i++, e));
  return out;
}

// Gives a step back in a form stepFromPy accepts again: a move as (direction, count) and a wait as
// ("wait", seconds).
py::object stepToPy(const PathStep& s) {
  switch (s.kind) {
    case PathStep::MOVE: return py::make_tuple(s.direction, s.count);
    case PathStep::WAIT: return py::make_tuple("wait", s.seconds);
    case PathStep::ITEM: return asyncToPy(s.item);
  }
  return py::none();
}

// `animation`: None is the travel animation, False keeps the current one.
std::pair<std::optional<std::string>, bool> animationFromPy(py::handle a) {
  // The pair is a name and a keep flag. None and True give no name and no keep, which selects the
  // travel animation; False gives no name but sets keep; "run" gives that name. The bool test has
  // to come before the str conversion, or False would turn into an animation called "False".
  if (!a || a.is_none()) return {std::nullopt, false};
  if (py::isinstance<py::bool_>(a)) return {std::nullopt, !a.cast<bool>()};
  return {py::str(a).cast<std::string>(), false};
}

// Both a null handle and None mean not given, which leaves the default to the callee; 0 is a given
// value and is passed on.
std::optional<double> optDouble(py::handle h) {
  if (!h || h.is_none()) return std::nullopt;
  return h.cast<double>();
}

// Takes a Vector3 or an iterable of numbers such as (0, 8, 0). The length is checked after the
// whole iterable has been read, so a generator works too; two or four numbers raise ValueError.
Vector3 vec3From(py::handle h) {
  if (py::isinstance<Vector3>(h)) return h.cast<Vector3>();
  std::vector<double> v;
  for (auto x : py::iter(h)) v.push_back(x.cast<double>());
  if (v.size() != 3) throw py::value_error("a 3-vector needs 3 numbers");
  return Vector3(v[0], v[1], v[2]);
}

py::object pointToPy(const std::optional<std::pair<double, double>>& p) {
  if (!p) return py::none();
  py::list l;
  l.append(p->first);
  l.append(p->second);
  return l;
}

// Scripts get an error for an animation the sprite lacks (C++ callers are let off: no change).
void requireAnimation(const Entity& e, const std::optional<std::string>& name) {
  // No name stands for a default and needs no check. The cast below lets a plain Entity through,
  // since the animation table belongs to Sprite.
  if (!name) return;
  if (auto* s = dynamic_cast<const Sprite*>(&e); s && !s->animations->has(*name))
    throw py::value_error("sprite " + e.unique + " has no animation \"" + *name + "\" (it has " +
                          s->animations->names() + ")");
}

// Collects the options common to setPath and setRepeatingPath. Of animationFromPy's pair it takes
// the name alone, so False and None come out alike here; travel is where the keep flag is used.
Entity::PathOptions pathOptions(py::handle animation, py::handle travel_time, bool clear, bool important,
                                py::handle then) {
  Entity::PathOptions o;
  o.animation = animationFromPy(animation).first;
  o.travel_time = optDouble(travel_time);
  o.clear = clear;
  o.important = important;
  // then may be a null handle, because setRepeatingPath offers no follow-up and passes {}. A null
  // handle is not None, so without the first test it would go on to followUpsFromPy.
  if (then && !then.is_none()) o.then = followUpsFromPy(then);
  return o;
}

// A bubble through the UI's own keyword options, filed with the entity.
std::shared_ptr<ui2d::SpeechBubble> bubbleFromPy(Entity& e, const std::string& text, bool point_at_me,
                                                 bool set_interacting, py::kwargs kw) {
  // The script counterpart of Entity::createSpeechBubble: the same request, but the options travel
  // as a Python dict so that a script can pass keywords of the UI. The request is made first, and
  // it throws when the entity has no overworld.
  Entity::BubbleRequest r = e.prepareSpeechBubble(point_at_me, set_interacting);
  auto ui = e.overworld && e.overworld->engine_game ? std::dynamic_pointer_cast<ui2d::UI>(e.overworld->engine_game->ui)
                                                    : nullptr;
  if (!ui) throw std::runtime_error("entity " + e.unique + " cannot say \"" + text + "\": the game has no UI");
  py::dict o;
  for (auto item : kw) o[item.first] = item.second;
  // The id has to be the entity's own: the destroy callback was bound to r.id, and
  // removeSpeechBubble looks the bubble up by it. Being written after the copy, it replaces an id
  // among the keywords.
  o["id"] = r.id;
  // Without point_at_me, or with no screen position to be had, r.point_at is empty and a point_at
  // keyword from the caller stays in force.
  if (r.point_at) o["point_at"] = pointToPy(r.point_at);
  if (!r.shown_callback.isNone()) o["shown_callback"] = asyncToPy(r.shown_callback);
  if (!r.ondestroy.isNone()) o["ondestroy"] = asyncToPy(r.ondestroy);
  // The caller's own follow-up maker wins; by default this entity says them.
  if (!o.contains("creation_func") || o["creation_func"].is_none()) o["creation_func"] = asyncToPy(r.creation_func);
  if (!o.contains("ondestroy_child") || o["ondestroy_child"].is_none())
    o["ondestroy_child"] = asyncToPy(r.ondestroy_child);
  // Called through the Python binding rather than in C++, so the UI's own keyword handling reads
  // the dict.
  py::object b = py::cast(ui).attr("createSpeechBubble")(text, **o);
  auto bubble = b.cast<std::shared_ptr<ui2d::SpeechBubble>>();
  // Files the bubble under the same flag the request was made with; the destroy callback exists
  // just for that case.
  e.adoptSpeechBubble(bubble, point_at_me);
  return bubble;
}

// Adds the travel, speech and picture side to the overworld25 submodule. The submodule and its
// Entity class are looked up, not made, so the code that registers them has to run before this.
void bindEntities(py::module_& root) {
  py::module_ m = root.attr("overworld25");
  m.attr("OR_BILLBOARD") = OR_BILLBOARD;
  m.attr("OR_FLAT") = OR_FLAT;
  m.attr("OR_UPRIGHT") = OR_UPRIGHT;

  // Wraps the existing Python class instead of declaring it again; pybind11 refuses to register a
  // C++ type twice.
  auto ent = py::reinterpret_borrow<py::class_<Entity, std::shared_ptr<Entity>>>(m.attr("Entity"));
  // For Python plugins: an entity on a node, on a parent, or at a position
  // on a map, with the entity options only.
  ent.def(py::init([](py::object start_node, py::kwargs kw) {
            // The accepted keywords are listed here because spriteOptionsFromPy also serves Sprite
            // and its picture options; with o.entity alone passed on, those would vanish without a
            // word. An unknown key raises TypeError instead.
            static const std::set<std::string> entity_keys{"unique",   "name",     "travel_time",
                                                           "blocks_node", "parent", "position",
                                                           "orientation_matrix", "map", "start_world_offset",
                                                           "scripts"};
            for (auto item : kw)
              if (!entity_keys.count(py::str(item.first).cast<std::string>()))
                throw py::type_error("Entity: unknown option " + py::str(item.first).cast<std::string>() +
                                     " (a Sprite takes the picture options)");
            SpriteOptions o = spriteOptionsFromPy(py::dict(kw), "Entity");
            // Without a start node the keywords must hold a parent or a position, or the Entity
            // constructor throws.
            auto node = start_node.is_none() ? nullptr : unwrapPrivatised(start_node).cast<std::shared_ptr<Node>>();
            return makeEntity<Entity>(node, o.entity);
          }),
          py::arg("start_node") = py::none());
  ent.def_property_readonly("overworld",
                            [](const Entity& e) -> py::object {
                              if (!e.overworld) return py::none();
                              return e.overworld->pyObject();
                            })
      .def(
          "travelToNode",
          [](Entity& e, py::object destination, std::optional<double> travel_time) {
            // None is turned into a null node first so that it ends in the ValueError below, with
            // a message a script writer can read, before travelToNode sees it.
            auto node = destination.is_none() ? nullptr : unwrapPrivatised(destination).cast<std::shared_ptr<Node>>();
            if (!node) throw py::value_error("travelToNode needs a destination node");
            e.travelToNode(node, travel_time ? *travel_time : e.travel_time);
          },
          py::arg("destination"), py::arg("travel_time") = py::none())
      .def("setTravelPos", &Entity::setTravelPos)
      .def("travelReachedHalfway", &Entity::travelReachedHalfway)
      .def("finishTravel", &Entity::finishTravel)
      .def_property_readonly("parent", [](const Entity& e) { return entityToPy(e.getParent()); })
      .def_property_readonly("children",
                             [](const Entity& e) {
                               // A new dict keyed by unique, built on each read: adding to it
                               // attaches nothing, though its values are the real child entities.
                               py::dict d;
                               for (const auto& [u, c] : e.children) d[u.c_str()] = c;
                               return d;
                             })
      .def_readonly("map_id", &Entity::map_id)
      .def_readonly("nid", &Entity::nid)
      .def_readwrite("orientation_matrix", &Entity::orientation_matrix)
      .def_property(
          "world_offset",
          [](const Entity& e) { return e.world_offset ? py::cast(*e.world_offset) : py::object(py::none()); },
          [](Entity& e, py::object v) {
            // Goes through setWorldOffset rather than writing the field, so assigning (0, 0, 0)
            // reads back as None.
            e.setWorldOffset(v.is_none() ? std::nullopt : std::optional<Vector3>(vec3From(v)));
          })
      .def_readonly("up_vector", &Entity::up_vector)
      .def_readonly("forward_vector", &Entity::forward_vector)
      .def_readonly("is_travelling", &Entity::is_travelling)
      .def_readonly("travel_is_fake", &Entity::travel_is_fake)
      .def_readonly("travel_so_far", &Entity::travel_so_far)
      .def_readonly("travel_last_frame", &Entity::travel_last_frame)
      .def_readonly("travel_time_remaining", &Entity::travel_time_remaining)
      .def_readonly("current_move_travel_time", &Entity::current_move_travel_time)
      .def_readonly("travel_node_direction_difference", &Entity::travel_node_direction_difference)
      .def_readonly("facing_on_node", &Entity::facing_on_node)
      .def_readwrite("screen_adjustment", &Entity::screen_adjustment)
      .def_readonly("orientation_changed_this_frame", &Entity::orientation_changed_this_frame)
      .def_readwrite("warped_this_frame", &Entity::warped_this_frame)
      .def_readonly("wants_travel_this_frame", &Entity::wants_travel_this_frame)
      .def_readonly("finished_travel_last_frame", &Entity::finished_travel_last_frame)
      .def_readonly("is_interacting", &Entity::is_interacting)
      .def_readonly("last_movement_attempt", &Entity::last_movement_attempt)
      .def_readonly("last_movement_successful", &Entity::last_movement_successful)
      .def_readonly("speech_bubbles", &Entity::speech_bubbles)
      .def_property_readonly("path",
                             [](const Entity& e) {
                               // The list is a fresh copy, so changing it leaves the entity's path
                               // as it was; setPath is the way to change that.
                               py::list l;
                               for (const auto& s : e.path) l.append(stepToPy(s));
                               return l;
                             })
      .def_readonly("path_paused", &Entity::path_paused)
      .def_readonly("path_important", &Entity::path_important)
      .def_property_readonly("repeating_path",
                             [](const Entity& e) -> py::object {
                               // None says that no repeating path is set, which an empty list
                               // could not tell apart from a path without steps.
                               if (!e.repeating_path) return py::none();
                               py::list l;
                               for (const auto& s : *e.repeating_path) l.append(stepToPy(s));
                               return l;
                             })
      .def_property_readonly("random_path_time",
                             [](const Entity& e) -> py::object {
                               if (!e.random_path_time) return py::none();
                               return py::make_tuple(e.random_path_time->first, e.random_path_time->second);
                             })
      .def("hasChild", &Entity::hasChild, py::arg("sprite_id"))
      .def("getChild", [](const Entity& e, const std::string& id) { return entityToPy(e.getChild(id)); },
           py::arg("sprite_id"))
      .def("setPositionAndOrientationFromParent", &Entity::setPositionAndOrientationFromParent)
      .def("setWorldOffset",
           [](Entity& e, py::object v) {
             e.setWorldOffset(v.is_none() ? std::nullopt : std::optional<Vector3>(vec3From(v)));
           },
           py::arg("offset") = py::none())
      .def("getPositionAndOrientationMatrix", &Entity::getPositionAndOrientationMatrix)
      .def("wantsToTravel", &Entity::wantsToTravel)
      .def("travel",
           [](Entity& e, int direction, py::object travel_time, bool set_facing, py::object animation) {
             // Here both halves of the pair count: with animation=False, keep is true and the
             // current animation goes on. The name is checked before travel is called, so a wrong
             // one raises ValueError with the entity still in place.
             auto [name, keep] = animationFromPy(animation);
             requireAnimation(e, name);
             return e.travel(direction, optDouble(travel_time), set_facing, name, keep);
           },
           py::arg("direction"), py::arg("travel_time") = py::none(), py::arg("set_facing") = true,
           py::arg("animation") = py::none())
      .def("checkTravelWillTriggerSomething", &Entity::checkTravelWillTriggerSomething)
      .def("resetTravellingData", &Entity::resetTravellingData)
      .def("setFacing", [](Entity& e, int d) { e.setFacing(d); }, py::arg("direction"))
      .def("setAnimation",
           [](Entity& e, const std::string& name) {
             requireAnimation(e, name);
             e.setAnimation(name);
           },
           py::arg("name"))
      .def("update", &Entity::update, py::arg("from_parent") = false)
      .def("finishUpdate", &Entity::finishUpdate)
      .def("hasPath", &Entity::hasPath)
      .def("clearPath", &Entity::clearPath)
      .def("pausePath", &Entity::pausePath)
      .def("resumePath", &Entity::resumePath)
      .def("checkPath", &Entity::checkPath)
      .def("setPath",
           [](Entity& e, py::object steps, py::object animation, py::object travel_time, bool clear, bool important,
              py::object then) -> py::object {
             auto o = pathOptions(animation, travel_time, clear, important, then);
             requireAnimation(e, o.animation);
             // The steps are converted before setPath is entered, so a bad step raises an error
             // while the old path is still untouched, even with clear set.
             auto a = e.setPath(stepsFromPy(steps, e), o);
             // A null result reaches the script as None; otherwise the result is handed over as an
             // async value.
             return a ? asyncToPy(async::AsyncValue(a)) : py::object(py::none());
           },
           py::arg("steps"), py::arg("animation") = py::none(), py::arg("travel_time") = py::none(),
           py::arg("clear") = true, py::arg("important") = true, py::arg("then") = py::none())
      .def("setRepeatingPath",
           [](Entity& e, py::object steps, py::object animation, py::object travel_time, bool clear, bool important) {
             auto o = pathOptions(animation, travel_time, clear, important, {});
             requireAnimation(e, o.animation);
             e.setRepeatingPath(stepsFromPy(steps, e), o);
           },
           py::arg("steps"), py::arg("animation") = py::none(), py::arg("travel_time") = py::none(),
           py::arg("clear") = true, py::arg("important") = true)
      .def("setRandomPath",
           [](Entity& e, py::object animation, py::object between_steps, py::object travel_time, int min_steps,
              int max_steps, bool important) {
             Entity::RandomPathOptions o;
             o.animation = animationFromPy(animation).first;
             requireAnimation(e, o.animation);
             // None keeps the default pause of RandomPathOptions. Otherwise the default is cleared
             // first, because the values are appended: 2 gives one entry, [1, 4] gives two.
             if (!between_steps.is_none()) {
               o.between_steps.clear();
               if (py::isinstance<py::float_>(between_steps) || isWhole(between_steps)) {
                 o.between_steps.push_back(between_steps.cast<double>());
               } else {
                 for (auto x : py::iter(between_steps)) o.between_steps.push_back(x.cast<double>());
                 // Checked after filling, since an iterable may have no length to ask for. The
                 // error leaves the entity as it was, because setRandomPath comes later.
                 if (o.between_steps.empty() || o.between_steps.size() > 2)
                   throw py::value_error("between_steps is a number of seconds or a pair [shortest, longest]");
               }
             }
             o.travel_time = optDouble(travel_time);
             o.min_steps = min_steps;
             o.max_steps = max_steps;
             o.important = important;
             e.setRandomPath(o);
           },
           py::arg("animation") = py::none(), py::arg("between_steps") = py::none(),
           py::arg("travel_time") = py::none(), py::arg("min_steps") = 0, py::arg("max_steps") = 1,
           py::arg("important") = false)
      .def("nextRandomStep", &Entity::nextRandomStep)
      .def("hop",
           [](Entity& e, double travel_time, double height, bool land_sound, py::object then) -> py::object {
             auto a = e.hop(travel_time, height, land_sound, then.is_none() ? async::AsyncValue() : followUpsFromPy(then));
             return a ? asyncToPy(async::AsyncValue(a)) : py::object(py::none());
           },
           py::arg("travel_time") = 0.25, py::arg("height") = 8, py::arg("land_sound") = true,
           py::arg("then") = py::none())
      .def("land", &Entity::land, py::arg("with_sound") = true)
      .def("emote",
           [](Entity& e, const std::string& name, double base_height, py::object then) -> py::object {
             auto t = e.emote(name, base_height, then.is_none() ? async::AsyncValue() : followUpsFromPy(then));
             return t ? asyncToPy(async::AsyncValue(t)) : py::object(py::none());
           },
           py::arg("name") = "!", py::arg("base_height") = 32, py::arg("then") = py::none())
      .def("lockControls", &Entity::lockControls)
      .def("unlockControls", &Entity::unlockControls)
      .def("setInteracting", &Entity::setInteracting, py::arg("flag") = true)
      .def("getPositionOnScreen",
           [](const Entity& e, py::object adjustment) {
             return pointToPy(e.getPositionOnScreen(adjustment.is_none() ? Vector3() : vec3From(adjustment)));
           },
           py::arg("adjustment") = py::none())
      .def("getSpeechBubblePosition", [](const Entity& e) { return pointToPy(e.getSpeechBubblePosition()); })
      .def("createSpeechBubble",
           [](Entity& e, const std::string& text, bool point_at_me, bool set_interacting, py::kwargs kw) {
             return bubbleFromPy(e, text, point_at_me, set_interacting, std::move(kw));
           },
           py::arg("text"), py::arg("point_at_me") = true, py::arg("set_interacting") = true)
      .def("say",
           [](Entity& e, const std::string& text, bool point_at_me, bool set_interacting, py::kwargs kw) {
             // Differs from createSpeechBubble in that the bubble is shown at once; the request,
             // the keywords and the filing are the same.
             return bubbleFromPy(e, text, point_at_me, set_interacting, std::move(kw))->show();
           },
           py::arg("text"), py::arg("point_at_me") = true, py::arg("set_interacting") = true)
      .def("getShownBubble", &Entity::getShownBubble)
      .def("removeSpeechBubble", &Entity::removeSpeechBubble, py::arg("bubble_id"))
      .def("lateCallRemoveSpeechBubble", &Entity::lateCallRemoveSpeechBubble, py::arg("bubble_id"));

  // Naming Entity as the base gives a Sprite everything bound above, so Entity has to be
  // registered first. dynamic_attr lets scripts hang attributes of their own on a sprite.
  py::class_<Sprite, Entity, std::shared_ptr<Sprite>>(m, "Sprite", py::dynamic_attr())
      // For Python plugins: the options of a map's createSprite, image_set
      // included; spawned at once unless auto_spawn is false.
      .def(py::init([](py::object start_node, py::kwargs kw) {
             auto node = start_node.is_none() ? nullptr : unwrapPrivatised(start_node).cast<std::shared_ptr<Node>>();
             return Sprite::make(node, spriteOptionsFromPy(py::dict(kw), "Sprite"));
           }),
           py::arg("start_node") = py::none())
      .def_readwrite("camera_looking_at_node_from", &Sprite::camera_looking_at_node_from)
      .def_readonly("facing_to_camera", &Sprite::facing_to_camera)
      .def_readonly("batcher_map_id", &Sprite::batcher_map_id)
      .def_readonly("canvas_size", &Sprite::canvas_size)
      .def_readonly("canvas_split", &Sprite::canvas_split)
      .def_readonly("current_animation", &Sprite::current_animation)
      .def_readonly("animation_timer", &Sprite::animation_timer)
      .def_readonly("animation_cycle_pos", &Sprite::animation_cycle_pos)
      .def_readonly("despawn_after_cycles", &Sprite::despawn_after_cycles)
      .def_readonly("idle_animation", &Sprite::idle_animation)
      .def_readonly("travel_animation", &Sprite::travel_animation)
      .def_readonly("default_idle_animation", &Sprite::default_idle_animation)
      .def_readonly("default_travel_animation", &Sprite::default_travel_animation)
      .def_readonly("has_shadow", &Sprite::has_shadow)
      .def_readonly("shadow_size", &Sprite::shadow_size)
      .def_readonly("default_shadow_size", &Sprite::default_shadow_size)
      .def_readonly("orientation", &Sprite::orientation)
      .def_readonly("has_semitransparency", &Sprite::has_semitransparency)
      .def_readonly("images", &Sprite::images)
      // The animation table as the data gives it, with what the sprite added
      // (walk progress, frame increments); a copy, read when asked.
      .def_property_readonly("animations",
                             [](const Sprite& s) {
                               py::dict table;
                               // A sprite without a table gives an empty dict, not None, so
                               // scripts can loop over the result either way.
                               if (!s.animations) return table;
                               for (const auto& [n, a] : s.animations->entries) {
                                 py::dict rec;
                                 // Frames are stored under the int keys 0 to 3, not under strings.
                                 for (int f = 0; f < 4; ++f) rec[py::int_(f)] = a.frames[size_t(f)];
                                 // Optional fields appear just when they are set, so a script
                                 // tests for the key instead of for None.
                                 if (a.cycle_time) rec["cycle_time"] = *a.cycle_time;
                                 if (a.travel_lock) {
                                   // travel_position is given together with travel_lock and left
                                   // out without it.
                                   rec["travel_lock"] = *a.travel_lock;
                                   rec["travel_position"] = a.travel_position;
                                 }
                                 if (a.frame_increment)
                                   rec["frame_increment"] =
                                       std::vector<double>(a.frame_increment->begin(), a.frame_increment->end());
                                 table[py::str(n)] = rec;
                               }
                               return table;
                             })
      .def("getCurrentFrame", &Sprite::getCurrentFrame)
      .def("setIdleAnimation",
           [](Sprite& s, const std::optional<std::string>& name) {
             // None passes the check and goes on to setIdleAnimation; a name the sprite lacks
             // raises ValueError before the sprite changes.
             requireAnimation(s, name);
             s.setIdleAnimation(name);
           },
           py::arg("name") = py::none())
      .def("setTravelAnimation",
           [](Sprite& s, const std::optional<std::string>& name) {
             requireAnimation(s, name);
             s.setTravelAnimation(name);
           },
           py::arg("name") = py::none())
      .def("setShadowSize", &Sprite::setShadowSize, py::arg("size") = py::none())
      .def("resetShadowSize", &Sprite::resetShadowSize)
      .def("__repr__", &Sprite::text);
}

// Constructing this object at load time is what hands bindEntities to the registry; nothing else
// here calls it.
bindings::Registrar entitiesRegistrar("overworld25 entities", 71, &bindEntities);

}  // namespace

}  // namespace vantle::overworld25
