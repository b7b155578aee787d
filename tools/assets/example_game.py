def make(project, tmp, say): pass
