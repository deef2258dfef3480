# bash completion for billprint. The options are read from `billprint --help`, so a new option
# completes without a change here.
# The CUPS queues (and their saved instances) that lpstat knows.
_billprint_queues()
{
    mapfile -t COMPREPLY < <(compgen -W "$(lpstat -e 2>/dev/null)" -- "$cur")
}

_billprint()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --pdf)
            _filedir pdf
            return
            ;;
        --printer)
            _billprint_queues
            return
            ;;
        --help | --version)
            return
            ;;
    esac
    # An option that takes a value, written as --option=value.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
        case $prev in
            --pdf) _filedir pdf ;;
            --printer) _billprint_queues ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_parse_help "$1")" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # The first argument is the job file; the other two are parameters, not files.
    local i args=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --pdf | --printer) ((i++)) ;;
            -*) ;;
            *) ((args++)) ;;
        esac
    done
    ((args == 0)) && _filedir
} &&
    complete -F _billprint billprint
