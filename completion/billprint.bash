# bash completion for billprint. The options are read from `billprint --help`, so a new option
# completes without a change here; this file says what follows each one: a folder after --batch,
# --status, --requeue and --pdf-dir (then the failed jobs of that folder after --requeue DIR), a file after --pdf, --results, --metrics, --config and the files of
# e-statements (--mail, --smtp-credentials, --smtp-ca-file, --owner-password-file,
# --mail-template), a queue after --printer, nothing after --copies, --workers, --shard, --smtp,
# --mail-from, --mail-rate, --smtp-timeout and --page-marks; a folder after --archive, a file after
# --ledger-password-file, nothing after --ledger, --reprint, --account, --id, --from, --to,
# --code and --reason.
# The CUPS queues (and their saved instances) that lpstat knows.
_billprint_queues()
{
    mapfile -t COMPREPLY < <(compgen -W "$(lpstat -e 2>/dev/null)" -- "$cur")
}

# Completes the value of the option $1 in $cur; false for an option without a value.
_billprint_value()
{
    case $1 in
        --pdf) _filedir pdf ;;
        --printer) _billprint_queues ;;
        --pdf-dir | --batch | --status | --requeue | --archive) _filedir -d ;;
        --results | --metrics | --smtp-credentials | --owner-password-file | --mail-template | --ledger-password-file) _filedir ;;
        --mail) _filedir csv ;;
        --smtp-ca-file) _filedir '@(pem|crt)' ;;
        --config) _filedir conf ;;
        --copies | --workers | --shard | --smtp | --mail-from | --mail-rate | --smtp-timeout | --page-marks) ;;
        --ledger | --reprint | --account | --id | --from | --to | --code | --reason) ;;
        *) return 1 ;;
    esac
    return 0
}

_billprint()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --help | --version | -h)
            return
            ;;
    esac
    # An option that takes a value, written as --option=value.
    if [[ $cur == --*=* ]]; then
        local option=${cur%%=*}
        cur=${cur#*=}
        _billprint_value "$option"
        return
    fi
    # --batch and --status take the folder as their first argument.
    _billprint_value "$prev" && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_parse_help "$1") --batch --status --requeue" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # A single run's first argument is the job file; the other two are parameters, not files.
    local i args=0 mode=single dir=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --batch | --status) mode=folder ;;
            --requeue) mode=requeue ;;
            --pdf | --printer | --copies | --pdf-dir | --workers | --results | --metrics | --shard | --config | \
                --mail | --smtp | --mail-from | --smtp-credentials | --smtp-ca-file | --owner-password-file | \
                --mail-template | --mail-rate | --smtp-timeout | --page-marks | --ledger | --ledger-password-file | --archive | \
                --reprint | --account | --id | --from | --to | --code | --reason) ((i++)) ;;
            -*) ;;
            *)
                ((args++))
                ((args == 1)) && dir=${words[i]}
                ;;
        esac
    done
    # --requeue DIR JOB...: the failed jobs of DIR (not their .err messages).
    if [[ $mode == requeue ]] && ((args > 0)); then
        local name names=()
        for name in "$dir"/failed/*; do
            [[ -f $name && $name != *.err ]] && names+=("${name##*/}")
        done
        mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$cur")
        return
    fi
    if ((args == 0)); then
        if [[ $mode == folder ]]; then _filedir -d; else _filedir; fi
    fi
} &&
    complete -F _billprint billprint
